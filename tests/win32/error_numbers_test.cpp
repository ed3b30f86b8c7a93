// GetLastError values as error numbers of the run-time error table.
#include <gtest/gtest.h>
#include <windows.h>

#include "services/host/win32/error_numbers.h"

namespace marloven {
namespace {

// Checks how a GetLastError value becomes a run-time error number, which depends on what was being
// done when it came: opening, reading, reaching a drive or starting the interpreter. Each table
// row holds one system error with its numbers for the first three; the starts have a test of their
// own.
struct Case {
    DWORD system_error;
    int open, read, drive;
};

TEST(Win32Errors, Table) {
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, 53, 75, 68},
        {ERROR_PATH_NOT_FOUND, 76, 75, 68},
        {ERROR_TOO_MANY_OPEN_FILES, 67, 75, 68},
        {ERROR_ACCESS_DENIED, 75, 70, 68},
        {ERROR_SHARING_VIOLATION, 70, 70, 70},
        {ERROR_LOCK_VIOLATION, 70, 70, 70},
        {ERROR_WRITE_PROTECT, 70, 70, 70},
        {ERROR_NOT_READY, 71, 71, 71},
        {ERROR_INVALID_DRIVE, 68, 68, 68},
        {ERROR_NOT_DOS_DISK, 72, 72, 72},
        {ERROR_WRITE_FAULT, 25, 25, 25},
        {ERROR_CRC, 57, 57, 57},
        {ERROR_READ_FAULT, 57, 57, 57},
        {ERROR_SEM_TIMEOUT, 24, 24, 24},
        {ERROR_INVALID_NAME, 64, 75, 68},
        {ERROR_BAD_NETPATH, 76, 75, 68},
        {ERROR_NOT_ENOUGH_MEMORY, 7, 7, 7},
        {ERROR_INVALID_PARAMETER, 53, 75, 68}, // anything else
    };
    for (const Case& c : cases) {
        // ERROR_ACCESS_DENIED shows why there are three functions: 75 on opening, 70 on reading,
        // 68 for a drive. An error with no number of its own falls back to 53, 75 and 68 in that
        // order.
        EXPECT_EQ(open_error_number(c.system_error), c.open) << c.system_error;
        EXPECT_EQ(read_error_number(c.system_error), c.read) << c.system_error;
        EXPECT_EQ(drive_error_number(c.system_error), c.drive) << c.system_error;
    }
}

TEST(Win32Errors, AnInterpreterThatCannotStart) {
    // Both memory errors give 7; the other failures here give 5, even a missing file, which is 53
    // on opening.
    EXPECT_EQ(start_error_number(ERROR_NOT_ENOUGH_MEMORY), 7);
    EXPECT_EQ(start_error_number(ERROR_OUTOFMEMORY), 7);
    EXPECT_EQ(start_error_number(ERROR_FILE_NOT_FOUND), 5);
    EXPECT_EQ(start_error_number(ERROR_PATH_NOT_FOUND), 5);
    EXPECT_EQ(start_error_number(ERROR_BAD_EXE_FORMAT), 5);
    EXPECT_EQ(start_error_number(ERROR_ACCESS_DENIED), 5);
}

} // namespace
} // namespace marloven
