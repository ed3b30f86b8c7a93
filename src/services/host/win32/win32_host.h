// The host on Windows: the console through the console API, Ctrl+C through a console
// control handler, the system's own drives and per-drive current directories, and copies
// through the interpreter named by COMSPEC (cmd.exe). Redirected standard handles take
// the redirected path: bytes through WriteFile and ReadFile.
#pragma once

#include <memory>

#include "services/host/host.h"

namespace marloven {

std::unique_ptr<Host> make_win32_host();

} // namespace marloven
