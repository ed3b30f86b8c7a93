// Running a command through the interpreter COMSPEC names: that program with the two
// arguments "/C" and the command text, in a given directory, with the program's
// environment; never through a shell.
#pragma once

#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

CommandOutcome run_comspec(const std::string& program, std::string_view text,
                           const std::string& directory);

} // namespace marloven
