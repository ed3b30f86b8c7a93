// The host on Windows: its roles wired together. The console is the screen
// (console_screen.h), and the keyboard (keyboard.h), the clock (clock.h), the drives and
// files (host_file.h) and the commands (comspec.h) each are a small part of their own; Ctrl+C
// is the console control's (signals.h). Redirected standard handles take the redirected
// path: bytes through WriteFile and ReadFile.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "services/host/host.h"
#include "services/host/win32/clock.h"
#include "services/host/win32/comspec.h"
#include "services/host/win32/console_screen.h"
#include "services/host/win32/host_file.h"
#include "services/host/win32/keyboard.h"
#include "services/host/win32/log_file.h"
#include "services/host/win32/signals.h"

namespace marloven {

class Win32Host final : public Host {
  public:
    Win32Host();
    ~Win32Host() override;

    Screen& screen() override { return screen_; }
    Keyboard& keyboard() override { return keyboard_; }
    Clock& clock() override { return clock_; }
    Drives& drives() override { return drives_; }
    Commands& commands() override { return commands_; }
    LogFiles& log_files() override { return log_files_; }

    // The command line comes from GetCommandLineW: argv has lost its blanks and quotes.
    const std::vector<std::string>& arguments() const override { return args_; }
    std::optional<std::string> environment(std::string_view name) const override;

  private:
    // The standard handles as the process is given them, looked at before anything else;
    // the console control installed and the program's console modes taken.
    struct Start {
        Start();
        ConsoleStart console;
        DWORD in_type = FILE_TYPE_UNKNOWN; // standard input's GetFileType when not the console
    };

    Start start_;
    std::vector<std::string> args_;
    ConsoleScreen screen_;
    Win32Keyboard keyboard_;
    Win32Clock clock_;
    Win32Drives drives_;
    Win32Commands commands_;
    Win32LogFiles log_files_;
};

} // namespace marloven
