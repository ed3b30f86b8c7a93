// Files opened for reading by their DOS names: the name mapped through the drive table,
// the file read through one owned descriptor, failures given as error numbers. A FIFO or
// device is waited for a short slice at a time, and an open or read that a signal or the
// end of a slice cuts short is interrupted, so that the caller's break check runs.
#pragma once

#include <memory>
#include <string_view>

#include "services/host/host.h"
#include "services/host/posix/drives.h"

namespace marloven {

Result<std::unique_ptr<HostFile>> open_dos_file(const DriveTable& drives,
                                                std::string_view dos_name);

} // namespace marloven
