// Starting the command interpreter when the system fails to start its process: Wine, under
// load, now and then fails CreateProcessW with ERROR_INTERNAL_ERROR, the new process having
// ended before any of it ran. Such a start is made again and the command runs once; any
// other failure ends the attempt at once. The start here fails as told, then is the real one.
#include <gtest/gtest.h>
#include <windows.h>

#include "services/error_table.h"
#include "services/host/win32/comspec.h"

namespace marloven {
namespace {

DWORD g_error = 0;     // the error the failing starts give
int g_failures = 0;    // how many starts fail before the real one
int g_calls = 0;       // starts asked for
int g_real_starts = 0; // starts that reached CreateProcessW

BOOL WINAPI failing_start(LPCWSTR app, LPWSTR line, LPSECURITY_ATTRIBUTES process_attributes,
                          LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                          LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION info) {
    if (++g_calls <= g_failures) {
        SetLastError(g_error);
        return FALSE;
    }
    ++g_real_starts;
    return CreateProcessW(app, line, process_attributes, thread_attributes, inherit, flags,
                          environment, directory, startup, info);
}

std::string cmd_exe() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    std::string path;
    for (UINT i = 0; i < n; ++i)
        path += static_cast<char>(dir[i]);
    return path + "\\cmd.exe";
}

struct Case {
    const char* what;
    DWORD error;
    int failures;
    bool ran;   // the command ran, once, and its status came back
    int calls;  // starts asked for
    int number; // the error number when it did not run
};

TEST(ProcessStart, AStartTheSystemFailedOfItsOwnIsMadeAgain) {
    const Case cases[] = {
        {"one internal failure", ERROR_INTERNAL_ERROR, 1, true, 2, 0},
        {"two internal failures", ERROR_INTERNAL_ERROR, 2, true, 3, 0},
        {"internal failures every time", ERROR_INTERNAL_ERROR, 100, false, 3, kIllegalFunctionCall},
        {"no such program", ERROR_FILE_NOT_FOUND, 1, false, 1, kIllegalFunctionCall},
        {"no memory", ERROR_NOT_ENOUGH_MEMORY, 1, false, 1, kOutOfMemory},
        {"no failure", ERROR_SUCCESS, 0, true, 1, 0},
    };
    const std::string program = cmd_exe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_error = c.error;
        g_failures = c.failures;
        g_calls = g_real_starts = 0;
        Result<int> got = run_comspec(program, "exit 7", GetStdHandle(STD_INPUT_HANDLE),
                                      GetStdHandle(STD_OUTPUT_HANDLE), nullptr, &failing_start);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(g_real_starts, c.ran ? 1 : 0);
        ASSERT_EQ(got.ok(), c.ran);
        if (c.ran)
            EXPECT_EQ(got.value(), 7);
        else
            EXPECT_EQ(got.failure().number, c.number);
    }
}

} // namespace
} // namespace marloven
