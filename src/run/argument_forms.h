// The argument forms that are not a drive: --help and /? (usage), --version, and --check [D:]
// (the schedule check, schedule_check.h), and --catch-up[=DAYS] beside a drive (catch_up.h).
// Any other argument starting with "--" is an unknown option: nothing is read or copied.
#pragma once

#include <string>
#include <vector>

#include "run/runtime.h"

namespace marloven {

// Carries out work_argument when it is one of the forms; false when it is not.
bool run_argument_form(Runtime& rt);

// The usage text, one entry a line.
std::vector<std::string> help_lines();

} // namespace marloven
