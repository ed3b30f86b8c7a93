// The user's terminal: the device and its settings (tty.h), standard output and the screen
// written through VT sequences (vt_output.h), the cursor-position query, and keys read from
// it and decoded (vt_input.h). It is the POSIX host's Screen; the keyboard and the commands
// use its key queue and its settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"
#include "services/host/posix/vt_input.h"

namespace marloven {

class Terminal final : public Screen {
  public:
    // stdin_console as isatty found it at start; output what standard output is.
    Terminal(bool stdin_console, OutputKind output, bool colour);
    ~Terminal() override;

    OutputKind output_kind() const override { return output_; }
    void write_stdout(std::string_view bytes) override;

    // Screen output (buffered; flush() sends it).
    ScreenSize screen_size() override { return size_; }
    void set_print_area(int bottom_row) override;
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) override;
    void scroll_print_area(std::uint8_t attr) override;
    void clear_print_area(std::uint8_t attr) override;
    void place_cursor(int row, int col) override;
    void bell() override;
    void flush() override;
    CellPos query_cursor() override;

    // Keyboard, when standard input is the terminal.
    bool poll_key(std::string& key);
    // The terminal was hung up and every key it sent before has been taken: no key will
    // come again, as at the end of redirected input.
    bool input_ended() const { return gone_ && keys_.empty(); }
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
    void restore_terminal() override;
    void write_stderr_line(std::string_view line) override;
    std::string output_failure() const override { return output_failure_; }
    // True once after the program was stopped (Ctrl+Z) and resumed.
    bool take_resumed() override;
    void show_row(int row, std::string_view text, std::uint8_t attr) override;

  private:
    // No terminal device and standard output no terminal: nothing is ever taken, so a
    // command is lent nothing and nothing is taken back (a run from cron, say).
    bool nothing_to_lend() const;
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
    OutputKind output_;
    bool screen_ = false; // standard output is the terminal, taking sequences
    bool colour_ = true;
    ScreenSize size_;
    std::string out_;                 // sequences and cells for the screen
    std::string plain_;               // bytes for standard output when it is not a screen
    std::string output_failure_;      // the first failed write's reason
    std::string give_back_;           // the sequence that gives the screen back
    bool print_area_ = false;         // set_print_area has taken the screen
    int term_row_ = 0, term_col_ = 0; // where the terminal's cursor is; 0 when not known
    int term_attr_ = -1;
    KeyDecoder keys_;
    // Bytes left in the terminal's queue by the last read (counted just before it: any that
    // came after are new, so that a look never passes over them); -1 when not known.
    long left_in_queue_ = -1;
    bool gone_ = false;     // the terminal was hung up
    CellPos lent_at_{0, 0}; // the cursor when the terminal was last lent to a command
    bool lent_ = false;     // a command has the terminal now
};

} // namespace marloven
