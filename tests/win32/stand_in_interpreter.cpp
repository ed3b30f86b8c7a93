// A stand-in for the command interpreter in the console tests under Wine.
//   stand_in_interpreter.exe --run PROGRAM [ARGUMENTS]: runs PROGRAM with COMSPEC naming
//     this stand-in (Wine sets COMSPEC from its registry, so it cannot come from outside);
//     survives Ctrl+C and ends with PROGRAM's exit status.
//   stand_in_interpreter.exe /C TEXT: a command that takes two seconds and reports 0, and
//     that a Ctrl+C ends at once, reporting 0 too, as Wine's cmd.exe does. It creates
//     "command.started" in its directory first, so that a test knows when it runs.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

BOOL WINAPI survive(DWORD) {
    return TRUE;
}

BOOL WINAPI end_with_zero(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ExitProcess(0);
    return FALSE;
}

int run(const wchar_t* tail) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"COMSPEC", self);
    SetConsoleCtrlHandler(survive, TRUE);
    std::wstring line(tail);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return 126;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}

} // namespace

int main() {
    const wchar_t* tail = GetCommandLineW();
    // Past the program's own name, then the option.
    if (*tail == L'"') {
        tail = std::wcschr(tail + 1, L'"');
        tail = tail ? tail + 1 : L"";
    } else {
        while (*tail && *tail != L' ')
            ++tail;
    }
    while (*tail == L' ')
        ++tail;
    if (std::wcsncmp(tail, L"--run ", 6) == 0) return run(tail + 6);
    SetConsoleCtrlHandler(end_with_zero, TRUE);
    CloseHandle(
        CreateFileW(L"command.started", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Sleep(2000);
    return 0;
}
