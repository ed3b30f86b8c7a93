// The console control handler and the state it shares with the program's thread.
#include "services/host/win32/signals.h"

#include <atomic>

#include "services/host/win32/handle.h"
#include "services/host/win32/log_file.h"

namespace marloven {

namespace {

struct ControlState {
    std::atomic<bool> break_request{false};
    std::atomic<bool> command_running{false};
    std::atomic<bool> break_during_command{false};
    std::atomic<DWORD> command_group{0}; // the running command's process group

    AttentionFlag attention{0};
    Handle wake; // set at every break request: ends a wait at once
    ConsoleStart start;
};
// Never destroyed: the handler may run until the process has ended.
ControlState& g_control = *new ControlState;

BOOL WINAPI on_console_control(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // During a command the key is the command's. The command runs in a process group of
        // its own, which a Ctrl+C does not reach, and gets it from here as Ctrl+Break: so the
        // break is always seen here before the command can end from it.
        if (g_control.command_running) {
            g_control.break_during_command = true;
            if (DWORD group = g_control.command_group)
                GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
            return TRUE;
        }
        g_control.break_request = true;
        g_control.attention = 1;
        SetEvent(g_control.wake.get());
        return TRUE;
    default: // the console closes, the user logs off, the system shuts down
        give_back_console_modes();
        append_signal_line_now(type == CTRL_CLOSE_EVENT    ? "CTRL_CLOSE_EVENT"
                               : type == CTRL_LOGOFF_EVENT ? "CTRL_LOGOFF_EVENT"
                                                           : "CTRL_SHUTDOWN_EVENT");
        return FALSE;
    }
}

} // namespace

void install_console_control(const ConsoleStart& start) {
    g_control.wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    g_control.start = start;
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

void take_console_modes() {
    const ConsoleStart& s = g_control.start;
    if (s.in_console) {
        DWORD mode = s.in_mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT |
                                   ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
        SetConsoleMode(s.in, mode | ENABLE_PROCESSED_INPUT);
    }
    if (s.out_console) SetConsoleMode(s.out, s.out_mode | ENABLE_PROCESSED_OUTPUT);
}

void give_back_console_modes() {
    const ConsoleStart& s = g_control.start;
    if (s.in_console) SetConsoleMode(s.in, s.in_mode);
    if (s.out_console) SetConsoleMode(s.out, s.out_mode);
}

bool take_break_signal() {
    return g_control.break_request.exchange(false);
}

bool break_signal_pending() {
    return g_control.break_request;
}

AttentionFlag* attention_flag() {
    return &g_control.attention;
}

HANDLE break_event() {
    return g_control.wake.get();
}

void pass_breaks_to_command(bool on) {
    if (on) g_control.break_during_command = false;
    g_control.command_running = on;
}

void set_running_command(DWORD group) {
    g_control.command_group = group;
}

bool break_came_during_command() {
    return g_control.break_during_command;
}

} // namespace marloven
