// Process signals: SIGINT is the break request (Ctrl+C); SIGTERM, SIGHUP and SIGQUIT give
// the terminal back and end the program by that signal; SIGTSTP (Ctrl+Z) gives it back,
// stops, and takes it again on SIGCONT; SIGIO announces keys; SIGPIPE is ignored, so that a
// closed output pipe is a failed write. The handlers only set flags and touch the terminal
// through the async-signal-safe parts of tty.h.
#pragma once

#include <signal.h>

#include "services/host/host.h"

namespace marloven {

void install_signal_handlers();
// Takes the break request (true once per Ctrl+C).
bool take_break_signal();
// True once SIGINT has been seen and not yet taken (for copies that stop on Ctrl+C).
bool break_signal_pending();
// True once after the program was stopped (Ctrl+Z) and resumed.
bool take_resumed_signal();
// Set by the handlers when a break or a key may have come (see Host::attention_flag).
AttentionFlag* attention_flag();

// Holds back the signals whose handlers touch the terminal while the main line changes
// whose it is, so that a handler never sees the change half made.
class TerminalSignalsHeld {
  public:
    TerminalSignalsHeld();
    ~TerminalSignalsHeld();
    TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
    TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

} // namespace marloven
