#include "run/argument_forms.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "run/drive_switch.h"
#include "run/schedule.h"

namespace marloven {

namespace {
// The usage lines, shown in the help and after an unknown option.
constexpr const char* kUsageLines[] = {
    "Usage: marloven [D:]          read marloven.cfg from drive D's current directory",
    "       marloven --check [D:]  report its lines that will never be due or that lose",
    "                              text, copying nothing",
    "       marloven --help | /? | --version",
};
} // namespace

const char* const kHelpLines[] = {
    "marloven - carries out the file copies scheduled for today",
    "",
    kUsageLines[0],
    kUsageLines[1],
    kUsageLines[2],
    kUsageLines[3],
    "",
    "Each line of marloven.cfg is one copy job: the month and day (MM-DD) in",
    "columns 1-5, the source in columns 8-41, the target in columns 44-77. Lines",
    "starting with \";\", \"|\" or a blank are comments. Every job due today is",
    "copied with \"copy SOURCE TARGET > NUL\" and reported; a countdown then holds",
    "the screen for ten seconds or until a key is pressed.",
    "",
    "Environment:",
    "  MARLOVEN_DRIVE_L  root directory of drive letter L (C is / unless set)",
    "  COMSPEC           command interpreter to run copies with (/C and the command);",
    "                    when unset the copies are made by the program itself",
    "  NO_COLOR          when set and not empty, no colours",
    "  TERM              dumb: plain text, no colours, cursor movements or queries",
    "",
    "Exit status: 0 done (or Ctrl+C), 1 a copy failed or --check found a problem,",
    "             2 an unknown option, 255 a run-time error.",
    nullptr,
};

namespace {

bool two_digits(const std::string& s, std::size_t at) {
    return s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

bool has_text(const std::string& line, std::size_t first_col, std::size_t last_col) {
    for (std::size_t col = first_col; col <= last_col && col <= line.size(); ++col)
        if (line[col - 1] != ' ') return true;
    return false;
}

// The tail's words, split at blanks.
std::vector<std::string> tail_words(const std::string& tail) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = tail.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t end = tail.find(' ', at);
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
    return word.find(':') == 1;
}

// Nothing is read or copied: the argument, the usage lines, and exit status 2.
void unknown_option(Runtime& rt) {
    rt.console.print_line("unknown option " + rt.work_argument);
    for (const char* line : kUsageLines)
        rt.console.print_line(line);
    rt.end_status = 2;
}

void help(Runtime& rt) {
    for (const char* const* line = kHelpLines; *line; ++line)
        rt.console.print_line(*line);
}

// The month and day keys of today and the six days after it.
std::vector<std::string> next_seven_keys(Runtime& rt) {
    using namespace std::chrono;
    LocalTime now = rt.host.local_time();
    sys_days today = year_month_day{year{now.year}, month{static_cast<unsigned>(now.month)},
                                    day{static_cast<unsigned>(now.day)}};
    std::vector<std::string> keys;
    for (int i = 0; i < 7; ++i) {
        year_month_day d{today + days{i}};
        char key[8];
        std::snprintf(key, sizeof key, "%02u-%02u", static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
        keys.emplace_back(key);
    }
    return keys;
}

// The schedule of drive's current directory (the working drive when drive names none),
// read as a run reads it; the start drive is current again afterwards.
void check(Runtime& rt, const std::string& drive) {
    const std::vector<std::string> keys = next_seven_keys(rt);
    switch_drive(rt, drive);
    std::vector<int> due(keys.size());
    long number = 0, jobs = 0, comments = 0;
    bool found = false;
    JobFields fields;
    read_schedule(rt, [&](std::string_view line) {
        ++number;
        if (is_comment_line(line)) {
            ++comments;
            return;
        }
        ++jobs;
        cut_fields(line, fields);
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (fields.date_field == keys[i]) ++due[i];
        std::vector<std::string> reasons = check_job_line(std::string(line));
        if (reasons.empty()) return;
        found = true;
        std::string text = "line " + std::to_string(number) + ": ";
        for (std::size_t i = 0; i < reasons.size(); ++i)
            text += (i ? "; " : "") + reasons[i];
        rt.console.print_line(text);
    });
    rt.channels.close_all();
    switch_drive(rt, rt.start_directory);
    rt.console.print_line(std::to_string(jobs) + " job lines, " + std::to_string(comments) +
                          " comment lines");
    rt.console.print_line("Due in the next seven days:");
    for (std::size_t i = 0; i < keys.size(); ++i)
        rt.console.print_line("  " + keys[i] + "  " + std::to_string(due[i]));
    if (found) rt.end_status = 1;
}

} // namespace

std::vector<std::string> check_job_line(const std::string& line) {
    if (line.empty()) return {"empty line, never due"};
    if (line[0] == '\t') return {"begins with a tab, never due"};
    std::vector<std::string> reasons;
    const std::string date = line.substr(0, 5);
    if (date.size() != 5 || !two_digits(date, 0) || date[2] != '-' || !two_digits(date, 3)) {
        reasons.push_back("the date is not MM-DD, never due");
    } else {
        int month = std::stoi(date.substr(0, 2)), day = std::stoi(date.substr(3, 2));
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
            reasons.push_back("no calendar has " + date + ", never due");
        else if (month == 2 && day == 29)
            reasons.push_back("02-29 is due only in leap years");
    }
    if (has_text(line, 6, 7)) reasons.push_back("text in columns 6-7 is ignored");
    if (has_text(line, 42, 43)) reasons.push_back("text in columns 42-43 is ignored");
    if (line.size() > 77 && has_text(line, 78, line.size()))
        reasons.push_back("text past column 77 is ignored");
    JobFields fields;
    cut_fields(line, fields);
    if (fields.source_spec.empty()) reasons.push_back("no source");
    if (fields.target_spec.empty()) reasons.push_back("no target");
    return reasons;
}

bool run_command_line_form(Runtime& rt) {
    std::vector<std::string> words = tail_words(rt.work_argument);
    // "D: --check" reads as "--check D:".
    if (words.size() == 2 && names_drive(words[0]) && is_option(words[1]))
        std::swap(words[0], words[1]);
    const std::string first = words.empty() ? std::string() : words[0];
    if (words.size() == 1 && (first == "--HELP" || first == "/?")) {
        help(rt);
    } else if (words.size() == 1 && first == "--VERSION") {
        rt.console.print_line(std::string("marloven ") + MARLOVEN_VERSION);
    } else if (first == "--CHECK" && words.size() == 1) {
        check(rt, "");
    } else if (first == "--CHECK" && words.size() == 2 && names_drive(words[1])) {
        check(rt, words[1]);
    } else if (is_option(first)) {
        unknown_option(rt);
    } else {
        return false;
    }
    return true;
}

} // namespace marloven
