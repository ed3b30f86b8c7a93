// The commands of a Windows host: each through the interpreter COMSPEC names (cmd.exe), else
// COMMAND.COM in the current drive's root, started with CreateProcessW as
// "PROGRAM" /V:OFF /C TEXT (TEXT in the form cmd.exe reads as the text itself; see
// interpreter_line.h) with the program's standard handles, and COPYCMD=/Y in its
// environment, so that copy overwrites without a question nobody sees. It runs in a process group
// of its own, and a Ctrl+C that comes meanwhile is passed on to it as Ctrl+Break (signals.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "services/host/host.h"
#include "services/host/win32/console_screen.h"

namespace marloven {

// How the interpreter's process is started: CreateProcessW, or a stand-in in the tests.
using ProcessStart = decltype(&CreateProcessW);

// The command's exit status (STATUS_CONTROL_C_EXIT when a Ctrl+C reached it), or
// kOutOfMemory / kIllegalFunctionCall when the interpreter could not be started. A start that
// failed with ERROR_INTERNAL_ERROR (its process ended before any of it ran) is made again.
// A watch is told that the command still runs a few times a second.
Result<int> run_comspec(const std::string& program, std::string_view text, HANDLE in, HANDLE out,
                        ProgressWatch* watch = nullptr, ProcessStart start = &CreateProcessW);

class Win32Commands final : public Commands {
  public:
    // in, out: the standard handles the commands are given.
    Win32Commands(ConsoleScreen& screen, Drives& drives, HANDLE in, HANDLE out)
        : screen_(screen), drives_(drives), in_(in), out_(out) {}

    void release_terminal() override;
    void reclaim_terminal() override;
    Result<int> run_command(std::string_view text) override;
    CommandReport last_report() const override { return report_; }
    void set_progress_watch(ProgressWatch* watch) override { watch_ = watch; }

  private:
    ConsoleScreen& screen_;
    Drives& drives_;
    HANDLE in_, out_;
    CommandReport report_;
    ProgressWatch* watch_ = nullptr;
};

} // namespace marloven
