// Process signals: SIGINT is the break request (Ctrl+C); every signal whose default action
// ends the program (SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU ...) gives the
// terminal back, passes itself on to a running command and waits for it briefly, removes
// the copies' temporary files, and ends the program by that signal; SIGTSTP (Ctrl+Z) gives
// the terminal back, stops, and takes it again on SIGCONT; SIGIO announces keys; SIGPIPE is
// ignored, so that a closed output pipe is a failed write. A signal ignored at start (nohup)
// stays ignored, and one that a runtime such as a sanitizer has taken keeps its handler. The
// handlers only set flags and use the async-signal-safe parts of tty.h and
// temporary_files.h.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "services/host/host.h"

namespace marloven {

void install_signal_handlers();
// In a forked child before execve: every signal this program handles or ignores back at its
// default (those ignored at start stay ignored). Async-signal-safe.
void default_signals_for_command();
// Takes the break request (true once per Ctrl+C).
bool take_break_signal();
// True once SIGINT has been seen and not yet taken (for copies that stop on Ctrl+C).
bool break_signal_pending();
// True once after the program was stopped (Ctrl+Z) and resumed.
bool take_resumed_signal();
// Set by the handlers when a break or a key may have come (see Host::attention_flag).
AttentionFlag* attention_flag();

// Holds back the signals whose handlers touch the terminal or the running command while
// the main line changes them, so that a handler never sees a change half made.
class TerminalSignalsHeld {
  public:
    TerminalSignalsHeld();
    ~TerminalSignalsHeld();
    TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
    TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;
    // The mask from before, for a child process to start with.
    const sigset_t& mask_before() const { return saved_; }

  private:
    sigset_t saved_;
};

// The command that runs now (0 when none), for the end signals to pass on; set with the
// signals held.
void set_running_command(pid_t pid);

} // namespace marloven
