// The argument forms that are not a drive: --help and /? (usage), --version, and --check [D:]
// (reads the schedule without copying and reports the lines that will never be due or that
// lose text). Any other argument starting with "--" is an unknown option: nothing is read.
#pragma once

#include <string>
#include <vector>

#include "run/runtime.h"

namespace marloven {

// Carries out work_argument when it is one of the forms; false when it is not.
bool run_command_line_form(Runtime& rt);

// What --check says of one job line: the reasons it will never be due or loses text.
std::vector<std::string> check_job_line(const std::string& line);

// The usage text, one entry a line.
extern const char* const kHelpLines[];

} // namespace marloven
