// The working-drive switch: makes the drive named at the head of a path ("D:...") the
// current drive. No directory is ever changed.
#pragma once

#include <string_view>

#include "run/runtime.h"

namespace marloven {

void switch_drive(Runtime& rt, std::string_view path);

} // namespace marloven
