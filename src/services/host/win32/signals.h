// Ctrl+C and the console's end events on Windows, the twin of the POSIX signals: a console
// control handler, which runs on a thread of its own, and the state it shares with the
// program. Ctrl+C (or Ctrl+Break) is the break request: it raises the attention flag and
// sets the break event, which ends a wait at once. While a command runs the key is the
// command's: the command runs in a process group of its own, which a Ctrl+C does not reach,
// and gets it from here as Ctrl+Break. When the console closes, the user logs off or the
// system shuts down, the console modes found at start are given back.
#pragma once

#include <windows.h>

#include "services/host/host.h"

namespace marloven {

// The standard handles as found at start, and their console modes.
struct ConsoleStart {
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    DWORD in_mode = 0, out_mode = 0;
    bool in_console = false, out_console = false;
};

// Makes the break event and installs the handler.
void install_console_control(const ConsoleStart& start);
// The program's console modes (line input and echo off, Ctrl+C as a control event, keys as
// key events), and the user's found at start.
void take_console_modes();
void give_back_console_modes();

// Takes the break request (true once per Ctrl+C).
bool take_break_signal();
// True once Ctrl+C has been seen and not yet taken.
bool break_signal_pending();
// Raised at every break request, and by the keyboard for keys (see Keyboard::attention_flag).
AttentionFlag* attention_flag();
// Set at every break request (an auto-reset event): a wait on it ends at once.
HANDLE break_event();

// While on, a Ctrl+C is the running command's and no break request (on clears the record of
// one that came during the last command).
void pass_breaks_to_command(bool on);
// The running command's process group (0 when none), which a Ctrl+C is passed on to.
void set_running_command(DWORD group);
// True when a Ctrl+C came since pass_breaks_to_command(true).
bool break_came_during_command();

} // namespace marloven
