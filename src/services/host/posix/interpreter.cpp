#include "services/host/posix/interpreter.h"

#include <cstdio>

namespace marloven {

int run_builtin_command(std::string_view, const DriveTable&, CancelCheck) {
    std::fputs("Bad command or file name\n", stderr);
    return 1;
}

} // namespace marloven
