// The user's terminal: the device and its settings (tty.h), the screen written through
// VT sequences (vt_output.h), the cursor-position query, and keys read from it and decoded
// (vt_input.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/posix/vt_input.h"
#include "services/host/host.h"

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
    // The break check's look for Ctrl+S: reads keys the terminal has sent, up to the next
    // keystroke (Ctrl+S taken on the way), but only when its queue has changed since the
    // last read. Bytes that were already there are keys typed ahead: a look woken late or
    // for nothing (a SIGIO for bytes already read, or for output) leaves them in the queue.
    void read_pending_keys();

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
    // Reads what the terminal has sent into the decoder, waiting timeout_ms for the first
    // byte: a byte at a time and only up to the next keystroke, so that keys typed ahead of
    // it stay in the terminal's queue (for a later poll, or for the program that comes after
    // this one); or, with everything, all of it.
    void read_keys(int timeout_ms, bool everything);
    // tty::read_some, noting how many bytes it left in the terminal's queue.
    long read_terminal(char* buffer, std::size_t size, int timeout_ms);
    void set_attr(std::uint8_t attr);
    void move_to(int row, int col);

    bool keyboard_ = false; // standard input is the terminal
    bool screen_ = false;   // standard output is the terminal
    bool colour_ = true;
    ScreenSize size_;
    std::string out_;
    std::string give_back_;           // the sequence that gives the screen back
    bool print_area_ = false;         // set_print_area has taken the screen
    int term_row_ = 0, term_col_ = 0; // where the terminal's cursor is; 0 when not known
    int term_attr_ = -1;
    KeyDecoder keys_;
    // Bytes left in the terminal's queue by the last read (counted just before it: any that
    // came after are new, so that a look never passes over them); -1 when not known.
    long left_in_queue_ = -1;
};

} // namespace marloven
