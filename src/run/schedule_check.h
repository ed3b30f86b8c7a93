// The schedule check (--check [D:]): reads the schedule without copying and reports the lines
// that will never be due or that lose text, the count of job and comment lines, and how
// many jobs fall due on each of the next seven days.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/runtime.h"

namespace marloven {

// Checks the schedule of drive's current directory (of the working drive when drive names
// none), as a run would read it; the start drive is current again afterwards. Sets
// end_status to 1 when a line has a problem.
void schedule_check(Runtime& rt, const std::string& drive);

// What the check says of one job line: the reasons it will never be due or loses text.
std::vector<std::string> check_job_line(std::string_view line);

} // namespace marloven
