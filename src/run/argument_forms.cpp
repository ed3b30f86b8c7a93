#include "run/argument_forms.h"

#include "run/schedule.h"
#include "run/schedule_check.h"

namespace marloven {

namespace {

std::string columns_text(Columns at) {
    return std::to_string(at.first) + "-" + std::to_string(at.last);
}

} // namespace

std::vector<std::string> help_lines() {
    return {
        "marloven - carries out the file copies scheduled for today",
        "",
        "Usage: marloven [D:]     read marloven.cfg from drive D's current directory",
        "       marloven --check  report schedule lines that will never be due",
        "       marloven --help | /? | --version",
        "",
        "Each line of marloven.cfg is one copy job: the month and day (MM-DD) in",
        "columns " + columns_text(kDateColumns) + ", the source in columns " +
            columns_text(kSourceColumns) + ", the target in columns " +
            columns_text(kTargetColumns) + ". Lines",
        "starting with \";\", \"|\" or a blank are comments. Every job due today is",
        "copied with \"copy SOURCE TARGET > NUL\" and reported; a countdown then holds",
        "the screen for ten seconds or until a key is pressed.",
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
        "  NO_COLOR          when set and not empty, no colours",
        "",
        "Exit status: 0 done (or Ctrl+C), 1 a copy failed or --check found a problem,",
        "             255 a run-time error.",
    };
}

bool run_argument_form(Runtime& rt) {
    const std::string& arg = rt.work_argument;
    if (arg == "--HELP" || arg == "/?") {
        for (const std::string& line : help_lines())
            rt.console.print_line(line);
    } else if (arg == "--VERSION") {
        rt.console.print_line(std::string("marloven ") + MARLOVEN_VERSION);
    } else if (arg == "--CHECK") {
        schedule_check(rt);
    } else {
        return false;
    }
    return true;
}

} // namespace marloven
