// The host on Linux, the BSDs and macOS: its roles wired together. The terminal is the
// screen (terminal.h), and the keyboard (keyboard.h), the clock (clock.h), the drives and
// files (host_file.h) and the commands (comspec.h) each are a small part of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/host/host.h"
#include "services/host/posix/clock.h"
#include "services/host/posix/comspec.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/host_file.h"
#include "services/host/posix/keyboard.h"
#include "services/host/posix/log_file.h"
#include "services/host/posix/terminal.h"

namespace marloven {

class PosixHost final : public Host {
  public:
    PosixHost(int argc, char** argv);
    ~PosixHost() override;

    Screen& screen() override { return terminal_; }
    Keyboard& keyboard() override { return keyboard_; }
    Clock& clock() override { return clock_; }
    Drives& drives() override { return drives_; }
    Commands& commands() override { return commands_; }
    LogFiles& log_files() override { return log_files_; }

    const std::vector<std::string>& arguments() const override { return args_; }
    std::optional<std::string> environment(std::string_view name) const override;

  private:
    // What the process is given at start, looked at before anything else is opened.
    struct Start {
        Start();
        bool stdin_console = false, stdout_console = false;
    };

    Start start_;
    std::vector<std::string> args_;
    DriveTable table_;
    Terminal terminal_;
    PosixKeyboard keyboard_;
    PosixClock clock_;
    PosixDrives drives_;
    PosixCommands commands_;
    PosixLogFiles log_files_;
};

} // namespace marloven
