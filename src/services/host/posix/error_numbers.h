// The error number of the run-time error table for a failed system call on a file.
#pragma once

#include <string>

#include "services/error_table.h"

namespace marloven {

// A failed open of host_path (ENOENT tells "File not found" from "Path not found" by
// whether the directory above it exists).
ErrorNumber open_error_number(int err, const std::string& host_path);
// A failed read.
ErrorNumber read_error_number(int err);

} // namespace marloven
