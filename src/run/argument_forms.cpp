#include "run/argument_forms.h"

#include <utility>

#include "run/catch_up.h"
#include "run/schedule.h"
#include "run/schedule_check.h"

namespace marloven {

namespace {

std::string columns_text(Columns at) {
    return std::to_string(at.first) + "-" + std::to_string(at.last);
}

// The usage lines, shown in the help and after an unknown option.
constexpr const char* kUsageLines[] = {
    "Usage: marloven [D:]          read marloven.cfg from drive D's current directory",
    "       marloven --check [D:]  show each job's source, target and command, the",
    "                              traps found and the next seven days' jobs, copying",
    "                              nothing",
    "       marloven --catch-up[=DAYS] [D:]",
    "                              also make the jobs of the days missed since the",
    "                              last completed run, DAYS back at most (7)",
    "       marloven --help | -h | /? | --version",
};

// The tail's words, split at blanks.
std::vector<std::string> tail_words(const std::string& tail) {
    // Only the space separates, so a tab stays inside its word. "D:  --CHECK" gives "D:" and
    // "--CHECK"; a run of spaces yields no empty words.
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = tail.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t end = tail.find(' ', at);
        // The last word has no blank after it; with end at the size, the next search finds nothing
        // and the loop ends.
        if (end == std::string::npos) end = tail.size();
        words.push_back(tail.substr(at, end - at));
        at = end;
    }
    return words;
}

bool is_option(const std::string& word) {
    return word.rfind("--", 0) == 0;
}

// A drive argument: its first ":" is its second character, as the drive switch reads it.
bool names_drive(const std::string& word) {
    // "D:" and "D:\X" pass, ":D" and "AB:" do not.
    return word.find(':') == 1;
}

// Nothing is read or copied: the argument, the usage lines, and exit status 2.
void unknown_option(Runtime& rt) {
    rt.console.print_line("unknown option " + rt.work_argument);
    for (const char* line : kUsageLines)
        rt.console.print_line(line);
    rt.end_status = 2;
}

} // namespace

std::vector<std::string> help_lines() {
    std::vector<std::string> lines{"marloven - carries out the file copies scheduled for today",
                                   ""};
    lines.insert(lines.end(), std::begin(kUsageLines), std::end(kUsageLines));
    const std::vector<std::string> rest{
        "",
        "Each line of marloven.cfg is one copy job: the month and day (MM-DD) in",
        "columns " + columns_text(kDateColumns) + ", the source in columns " +
            columns_text(kSourceColumns) + ", the target in columns " +
            columns_text(kTargetColumns) + ". Lines",
        "starting with \";\", \"|\" or a blank are comments. The date may hold \"**\" for",
        "every month or every day: **-DD is day DD of every month, MM-** every day of",
        "month MM, **-** every day. Every job due today is copied with",
        "\"copy SOURCE TARGET > NUL\" and reported; a countdown then holds the screen",
        "for ten seconds or until a key is pressed.",
        "",
        "Environment:",
#ifdef _WIN32
        // Drives, COMSPEC and NUL are the system's own on Windows.
        "  COMSPEC           command interpreter to run copies with (/C and the command)",
#else
        "  MARLOVEN_DRIVE_L  root directory of drive letter L (C is / unless set)",
        "  COMSPEC           command interpreter to run copies with (/C and the command);",
        "                    when unset the copies are made by the program itself",
#endif
        "  MARLOVEN_CATCH_UP DAYS: every run catches up, as with --catch-up=DAYS; the",
        "                    day of the last completed run is kept in marloven.day",
        "  NO_COLOR          when set and not empty, no colours",
#ifndef _WIN32
        "  TERM              dumb: plain text, no colours, cursor movements or queries",
#endif
        "",
        "Exit status: 0 done (or Ctrl+C), 1 a copy failed (Ctrl+C after it too) or",
        "             --check found a problem or a warning, 2 an unknown option, 255 a",
        "             run-time error.",
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// "--catch-up[=DAYS]" on either side of a drive argument: the run catches up, and the other
// words are the drive argument. False when no word is the option; true when the option is
// there but the run cannot go on (a bad count, another option), its reply made.
bool take_catch_up_option(Runtime& rt, std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::optional<int> days = catch_up_option_days(words[i]);
        if (!days) continue;
        std::string rest;
        for (std::size_t j = 0; j < words.size(); ++j) {
            if (j == i) continue;
            if (is_option(words[j])) {
                unknown_option(rt);
                return true;
            }
            rest += (rest.empty() ? "" : " ") + words[j];
        }
        if (*days == 0) {
            unknown_option(rt);
            return true;
        }
        rt.catch_up_days = *days;
        rt.work_argument = rest;
        return false;
    }
    return false;
}

// The catch-up setting, for a run without the option: a value that is no count 1-366 is
// said, and nothing is read or copied.
bool take_catch_up_setting(Runtime& rt) {
    const std::optional<std::string> value = rt.host.environment(kCatchUpSetting);
    if (rt.catch_up_days || !value || value->empty()) return false;
    rt.catch_up_days = catch_up_setting_days(*value);
    if (rt.catch_up_days) return false;
    rt.console.print_line(std::string(kCatchUpSetting) + "=" + *value +
                          " is not a number of days from 1 to " + std::to_string(kCatchUpMostDays));
    rt.end_status = 2;
    return true;
}

bool run_argument_form(Runtime& rt) {
    std::vector<std::string> words = tail_words(rt.work_argument);
    if (take_catch_up_option(rt, words)) return true;
    if (rt.catch_up_days) return false; // a run, the other words naming its drive
    // "D: --check" reads as "--check D:".
    if (words.size() == 2 && names_drive(words[0]) && is_option(words[1]))
        std::swap(words[0], words[1]);
    const std::string first = words.empty() ? std::string() : words[0];
    if (words.size() == 1 && (first == "--HELP" || first == "-H" || first == "/?")) {
        for (const std::string& line : help_lines())
            rt.console.print_line(line);
    } else if (words.size() == 1 && first == "--VERSION") {
        rt.console.print_line(std::string("marloven ") + MARLOVEN_VERSION);
        rt.console.print_line("Licence: MIT");
    } else if (first == "--CHECK" && words.size() == 1) {
        schedule_check(rt, "");
    } else if (first == "--CHECK" && words.size() == 2 && names_drive(words[1])) {
        schedule_check(rt, words[1]);
    } else if (is_option(first)) {
        unknown_option(rt);
    } else {
        return take_catch_up_setting(rt);
    }
    return true;
}

} // namespace marloven
