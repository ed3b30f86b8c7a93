// The error numbers of the run-time error table for failed Win32 calls (GetLastError).
#pragma once

#include "services/error_table.h"

namespace marloven {

// A file that could not be opened (CreateFileW).
ErrorNumber open_error_number(unsigned long system_error);
// A read that failed (ReadFile).
ErrorNumber read_error_number(unsigned long system_error);
// A drive that could not be made current (SetCurrentDirectoryW of "L:").
ErrorNumber drive_error_number(unsigned long system_error);
// An interpreter that could not be started (CreateProcessW): 7 or 5.
ErrorNumber start_error_number(unsigned long system_error);

} // namespace marloven
