// Running a command through the interpreter COMSPEC names: that program with the two
// arguments "/C" and the command text, in a given directory, with the program's
// environment; never through a shell. An end signal that comes while it runs is passed on
// to it, and the program waits for it briefly before it ends (signals.h).
#pragma once

#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

// The command's exit status (128 + the signal's number when a signal ended it), or
// kOutOfMemory / kIllegalFunctionCall when the interpreter could not be started.
Result<int> run_comspec(const std::string& program, std::string_view text,
                        const std::string& directory);

} // namespace marloven
