// CreateProcessW for COMSPEC, and the console handed to the command and taken back.
#include "services/host/win32/comspec.h"

#include "services/host/win32/cyclic_copy.h"
#include "services/host/win32/environment.h"
#include "services/host/win32/error_numbers.h"
#include "services/host/win32/handle.h"
#include "services/host/win32/interpreter_line.h"
#include "services/host/win32/signals.h"
#include "services/host/win32/wide_text.h"

namespace marloven {

namespace {

constexpr int kStartAttempts = 3; // starts of the interpreter's process made at most

// Makes a standard handle inheritable, so that a command gets the same streams.
void inheritable(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// The program's environment block, for the command's (see command_environment).
std::u16string environment_block() {
    std::u16string block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        const wchar_t* end = strings;
        while (*end)
            end += std::char_traits<wchar_t>::length(end) + 1;
        block.assign(u16(strings, static_cast<std::size_t>(end - strings)));
        FreeEnvironmentStringsW(strings);
    }
    return block;
}

} // namespace

Result<int> run_comspec(const std::string& program, std::string_view text, HANDLE in, HANDLE out,
                        ProgressWatch* watch, ProcessStart start) {
    std::u16string app = utf16_of_text(program);
    std::u16string line =
        u"\"" + app + u"\" " + utf16_of_text(interpreter_arguments(program, text));
    std::u16string environment = command_environment(environment_block());
    std::wstring mutable_line(reinterpret_cast<const wchar_t*>(line.c_str()), line.size());

    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    inheritable(in);
    inheritable(out);
    inheritable(err);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    for (int attempt = 1;; ++attempt) {
        if (start(wide(app), mutable_line.data(), nullptr, nullptr, TRUE,
                  CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                  nullptr, &si, &pi))
            break;
        // Wine, under load, now and then fails a start with ERROR_INTERNAL_ERROR: the new
        // process ended before any of it ran, so it is started again, a few times at most.
        DWORD e = GetLastError();
        if (e != ERROR_INTERNAL_ERROR || attempt == kStartAttempts)
            return Failure::error(start_error_number(e), static_cast<int>(e),
                                  "starting " + program);
        Sleep(50 * attempt);
    }
    Handle process(pi.hProcess);
    Handle(pi.hThread).reset(); // only the process is waited for
    set_running_command(pi.dwProcessId);
    if (break_came_during_command()) // came while the command was being started
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId);
    if (watch) {
        // Looked at again after a step that grows from a millisecond to a tenth of a second.
        DWORD step_ms = 1;
        while (WaitForSingleObject(process.get(), step_ms) == WAIT_TIMEOUT) {
            watch->progressed(CommandProgress{});
            step_ms = step_ms * 2 > 100 ? 100 : step_ms * 2;
        }
    } else {
        WaitForSingleObject(process.get(), INFINITE);
    }
    set_running_command(0);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    process.reset();
    // A command that a Ctrl+C reached has not done its work, whatever it reports (under Wine
    // a command ended by Ctrl+C reports 0).
    if (break_came_during_command() && code == 0) code = STATUS_CONTROL_C_EXIT;
    return static_cast<int>(code);
}

void Win32Commands::release_terminal() {
    screen_.release();
    pass_breaks_to_command(true);
}

void Win32Commands::reclaim_terminal() {
    pass_breaks_to_command(false);
    screen_.reclaim();
}

Result<int> Win32Commands::run_command(std::string_view text) {
    screen_.flush();
    std::string program;
    if (auto comspec = environment_value("COMSPEC")) {
        program = *comspec;
    } else {
        Result<std::string> here = drives_.current_directory();
        program = (here.ok() ? here.value().substr(0, 2) : "") + "\\COMMAND.COM";
    }
    report_ = {};
    // cmd.exe runs a tree copy as xcopy; one into itself is refused here as xcopy refuses it.
    if (!named_command_com(program)) {
        const std::optional<TreeCommand> tree = tree_command_of(text);
        if (tree && copies_into_itself(*tree)) {
            std::string line(kCyclicCopyMessage);
            line += "\r\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
                      &written, nullptr);
            report_.reason = std::string(kCyclicCopyMessage);
            return kCyclicCopyStatus;
        }
    }
    Result<int> status = run_comspec(program, text, in_, out_, watch_);
    if (status.ok() && status.value() != 0)
        report_.reason = "the command ended with exit status " + std::to_string(status.value());
    return status;
}

} // namespace marloven
