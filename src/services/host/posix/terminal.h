// The user's terminal: its settings (taken into non-canonical, no-echo mode with signals
// kept and flow control off, and given back at every end), the screen written through
// ANSI sequences, the cursor-position query, and keys read from it. The settings are also
// given back from signal handlers (SIGTERM, SIGHUP, Ctrl+Z), so that state lives in
// plain static storage that a handler may touch.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"
#include "services/host/posix/key_decoder.h"

namespace marloven {

class Terminal {
  public:
    // stdin_console / stdout_console as isatty found them at start.
    Terminal(bool stdin_console, bool stdout_console, bool colour);
    ~Terminal();

    ScreenSize size() const { return size_; }

    // Screen output (buffered; flush() sends it).
    void set_print_area(int bottom_row);
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr);
    void scroll_print_area(std::uint8_t attr);
    void clear_print_area(std::uint8_t attr);
    void place_cursor(int row, int col);
    void bell();
    void flush();
    CellPos query_cursor();

    // Keyboard, when standard input is the terminal.
    bool poll_key(std::string& key);
    void wait_for_key(int timeout_ms);
    void discard_keys();
    bool take_pause_request() { return keys_.take_pause_request(); }
    void read_pending_keys() { read_available(0); }

    // A visible cursor in plain colours around a command, and the user's settings when
    // settings is true (a command of its own; the built-in copy needs no cooked terminal, so
    // that Ctrl+S stays the pause key and keys typed meanwhile are neither echoed nor lost).
    // Everything at the end.
    void release(bool settings);
    void reclaim();
    void restore();
    // True once after the program was stopped (Ctrl+Z) and resumed.
    bool take_resumed();

  private:
    void read_available(int timeout_ms); // reads what the terminal has sent into the decoder
    void set_attr(std::uint8_t attr);
    void move_to(int row, int col);

    bool keyboard_ = false; // standard input is the terminal
    bool screen_ = false;   // standard output is the terminal
    bool colour_ = true;
    ScreenSize size_;
    std::string out_;
    int term_row_ = 0, term_col_ = 0; // where the terminal's cursor is; 0 when not known
    int term_attr_ = -1;
    KeyDecoder keys_;
};

// Installs the handlers for SIGINT (break request), SIGTSTP, SIGIO and every signal that
// ends the program (SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1 ...), and ignores SIGPIPE.
// An end signal gives the terminal back, passes itself on to a running command and waits
// for it briefly, and removes the copies' temporary files before the program ends by it.
// take_break_signal() takes the break request.
void install_signal_handlers();
// Holds back the signals whose handlers touch the terminal or the running command while the
// main line changes them, so that a handler never sees a change half made.
class TerminalSignalsHeld {
  public:
    TerminalSignalsHeld();
    ~TerminalSignalsHeld();
    const sigset_t& mask_before() const { return saved_; }

  private:
    sigset_t saved_;
};
// The command that runs now (0 when none), for the end signals to pass on; set with the
// signals held.
void set_running_command(pid_t pid);
bool take_break_signal();
// True once SIGINT has been seen and not yet taken (for copies that stop on Ctrl+C).
bool break_signal_pending();
// Set by the handlers when a break or a key may have come (see Host::attention_flag).
volatile sig_atomic_t* attention_flag();

} // namespace marloven
