// A stand-in for the command interpreter in the console tests under Wine.
//   stand_in_interpreter.exe --run [--lines N] [--after-keys N] PROGRAM [ARGUMENTS]: runs
//     PROGRAM with
//     COMSPEC naming this stand-in (Wine sets COMSPEC from its registry, so it cannot come
//     from outside); survives Ctrl+C and ends with PROGRAM's exit status. With --lines it
//     first writes "line 1" to "line N" on the console, as a shell's output before the
//     program (the console's cursor then stands on the row below them). With --after-keys
//     it first creates "keys.wanted", then waits (20 seconds at most) until N keys stand in
//     the console's input: keys typed ahead of the program. When PROGRAM has ended it writes the
//     characters of the keys still in the console's input to "typed-ahead.txt", as the next program
//     (the shell) would find them, reading none of them.
//   stand_in_interpreter.exe ANY TEXT: a command. It appends its command line after its
//     own name to "command.log" and writes its environment to "command.env", one string a
//     line, then creates "command.started", so that a test knows when it runs; all in its
//     directory, in UTF-8. It then takes two seconds (none when STAND_IN_QUICK is set) and
//     reports 0; a Ctrl+C ends it at once, reporting 0 too, as Wine's cmd.exe does.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

BOOL WINAPI survive(DWORD) {
    return TRUE;
}

BOOL WINAPI end_with_zero(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ExitProcess(0);
    return FALSE;
}

std::string utf8(const wchar_t* text) {
    const int length = static_cast<int>(std::wcslen(text));
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

void write_file(const wchar_t* name, const std::string& bytes, bool append) {
    HANDLE h = CreateFileW(name, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// The key presses in the console's input, left there.
std::vector<INPUT_RECORD> key_presses() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::vector<INPUT_RECORD> keys;
    // Peeked at without asking for the count first: Wine's console takes what its terminal
    // has sent only when a program reads or peeks.
    std::vector<INPUT_RECORD> records(4096);
    DWORD got = 0;
    if (!PeekConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &got))
        return keys;
    for (DWORD i = 0; i < got; ++i)
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown &&
            records[i].Event.KeyEvent.uChar.UnicodeChar)
            keys.push_back(records[i]);
    return keys;
}

// An option with a number ("--lines 30 "): the number, tail moved past it and the blanks
// after it; 0 and tail unchanged when tail does not begin with the option.
unsigned long number_option(const wchar_t*& tail, const std::wstring& option) {
    const std::wstring with_blank = option + L" ";
    if (std::wcsncmp(tail, with_blank.c_str(), with_blank.size()) != 0) return 0;
    wchar_t* rest = nullptr;
    const unsigned long number = std::wcstoul(tail + with_blank.size(), &rest, 10);
    tail = rest;
    while (*tail == L' ')
        ++tail;
    return number;
}

int run(const wchar_t* tail) {
    const unsigned long lines = number_option(tail, L"--lines");
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (unsigned long i = 1; i <= lines; ++i) {
        std::wstring line = L"line " + std::to_wstring(i) + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (const unsigned long wanted = number_option(tail, L"--after-keys")) {
        // Keys typed before the console is up are lost: the test types once this is there.
        CloseHandle(
            CreateFileW(L"keys.wanted", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        for (int waited = 0; key_presses().size() < wanted && waited < 20000; waited += 20)
            Sleep(20);
    }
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
    std::wstring typed;
    for (const INPUT_RECORD& r : key_presses())
        typed += r.Event.KeyEvent.uChar.UnicodeChar;
    write_file(L"typed-ahead.txt", utf8(typed.c_str()), false);
    return static_cast<int>(code);
}

void record_call(const wchar_t* tail) {
    write_file(L"command.log", utf8(tail) + "\n", true);
    std::string environment;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* s = strings; *s; s += std::wcslen(s) + 1)
            environment += utf8(s) + "\n";
        FreeEnvironmentStringsW(strings);
    }
    write_file(L"command.env", environment, false);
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
    record_call(tail);
    CloseHandle(
        CreateFileW(L"command.started", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (GetEnvironmentVariableW(L"STAND_IN_QUICK", nullptr, 0) == 0) Sleep(2000);
    return 0;
}
