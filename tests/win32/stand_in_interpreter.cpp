// A stand-in for the command interpreter in the console tests under Wine.
//   stand_in_interpreter.exe --run [--buffer-rows N] [--lines N] [--scroll-back N]
//     [--after-keys N] PROGRAM [ARGUMENTS]: runs PROGRAM with
//     COMSPEC naming this stand-in (Wine sets COMSPEC from its registry, so it cannot come
//     from outside); survives Ctrl+C and ends with PROGRAM's exit status. With --buffer-rows
//     the console's buffer first gets N rows, as a Windows console's buffer is taller than its
//     window. With --lines it then writes "line 1" to "line N" on the console, as a shell's
//     output before the program (the console's cursor then stands on the row below them).
//     With --scroll-back the window is then moved N rows up, as the user moves it with the
//     scroll bar. With --after-keys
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

#include <algorithm>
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

// The console's rows up to its cursor's or its last written one, whichever is further, then
// the cursor's row.
std::string console_rows() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return "";
    std::vector<std::string> rows;
    std::size_t used = static_cast<std::size_t>(info.dwCursorPosition.Y) + 1;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X) + 1);
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(info.dwSize.X), COORD{0, y},
                                    &got);
        while (got > 0 && row[got - 1] == L' ')
            --got;
        row[got] = L'\0';
        rows.push_back(utf8(row.data()));
        if (got) used = std::max(used, rows.size());
    }
    std::string text;
    for (std::size_t i = 0; i < used; ++i)
        text += rows[i] + "\n";
    return text + "cursor " + std::to_string(info.dwCursorPosition.Y) + "\n";
}

int run(const wchar_t* tail) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (const unsigned long rows = number_option(tail, L"--buffer-rows")) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(out, &info);
        SetConsoleScreenBufferSize(out, COORD{info.dwSize.X, static_cast<SHORT>(rows)});
    }
    const unsigned long lines = number_option(tail, L"--lines");
    for (unsigned long i = 1; i <= lines; ++i) {
        std::wstring line = L"line " + std::to_wstring(i) + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (const unsigned long back = number_option(tail, L"--scroll-back")) {
        // Absolute: Wine's console refuses a relative move.
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(out, &info);
        SMALL_RECT window = info.srWindow;
        window.Top = static_cast<SHORT>(window.Top - static_cast<SHORT>(back));
        window.Bottom = static_cast<SHORT>(window.Bottom - static_cast<SHORT>(back));
        SetConsoleWindowInfo(out, TRUE, &window);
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
    // Started again when Wine fails the start of its own (ERROR_INTERNAL_ERROR, seen under
    // load), as the program does with its commands.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                           &pi))
            break;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return 126;
        Sleep(50 * attempt);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    std::wstring typed;
    for (const INPUT_RECORD& r : key_presses())
        typed += r.Event.KeyEvent.uChar.UnicodeChar;
    write_file(L"typed-ahead.txt", utf8(typed.c_str()), false);
    write_file(L"console.txt", console_rows(), false);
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
