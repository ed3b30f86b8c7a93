// One due schedule line: the command interpreter copies the source to the target, the
// copy is reported in one coloured line and counted. A copy whose command did not succeed
// is reported as "Failed" in light red and makes the run end with exit status 1.
#pragma once

#include <string>
#include <string_view>

#include "run/runtime.h"

namespace marloven {

std::string copy_command_of(std::string_view source_spec, std::string_view target_spec);

void copy_job(Runtime& rt, std::string_view source_spec, std::string_view target_spec);

} // namespace marloven
