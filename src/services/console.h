// The console: one print position and colour for the whole run, the fit rule, the control
// codes, scrolling inside the print area (never the screen's last row), and the keyboard.
// Output goes to the screen through the host, or as plain bytes when standard output is
// redirected or a terminal that takes no sequences (there a carriage return, and nothing
// else, brings the cursor back to column 1 of its row).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/break_check.h"
#include "services/colours.h"
#include "services/host/host.h"

namespace marloven {

class Console {
  public:
    Console(Screen& screen, Keyboard& keys, BreakCheck& check)
        : screen_(screen), keys_(keys), break_check_(check) {}

    void set_text_color(int foreground);
    void print_text(std::string_view text);
    void print_line(std::string_view text);
    void print_number(float value);
    int cursor_row();
    void locate(int row, int column);
    // One keystroke, or the empty text when none is waiting. The end of redirected input
    // ends the run (ProgramEnd).
    std::string poll_key();
    // Rests until a keystroke arrives or timeout_ms have passed (a signal ends it too).
    void wait_for_key(int timeout_ms);

    // Writes bytes as they come, without the fit rule: carriage return to column 1, line feed
    // one row down, every other byte a character. For the run-time error report, "*Break*"
    // and the exit prompt.
    void write_raw(std::string_view bytes);

    // Sends what is buffered and shows the visible cursor at the print position.
    void sync();
    // After a command: the print position is taken from the terminal's cursor again.
    void take_position_from_terminal();

    int column() {
        ensure_started();
        return col_;
    }
    int row() {
        ensure_started();
        return row_;
    }
    int width() {
        ensure_started();
        return width_;
    }
    // Printing goes to a screen (not redirected output, not a terminal that takes no
    // sequences).
    bool on_screen() {
        ensure_started();
        return !redirected_;
    }
    bool wrap_pending() {
        ensure_started();
        return wrap_pending_;
    }
    int foreground() const { return fg_; }
    std::uint8_t attribute() const;

  private:
    // At first use takes the size and print position from the host; after Ctrl+Z and fg
    // takes the print position again.
    void ensure_started();
    void place_at(CellPos at);
    void write_item(std::string_view item); // the fit rule, then the bytes
    void put(std::uint8_t ch);
    void put_printable(std::uint8_t ch);
    void new_line();
    int bottom() const { return rows_ - 1; }

    Screen& screen_;
    Keyboard& keys_;
    BreakCheck& break_check_;
    bool started_ = false;
    bool redirected_ = false;     // plain bytes: a file, a pipe or a plain terminal
    bool plain_terminal_ = false; // plain bytes to a terminal
    int width_ = 80, rows_ = 25;
    int row_ = 1, col_ = 1;
    bool wrap_pending_ = false;
    int fg_ = kLightGrey, bg_ = kBlack;
};

} // namespace marloven
