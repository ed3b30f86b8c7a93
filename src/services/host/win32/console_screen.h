// Standard output on Windows, and the console as the program's screen: the Windows host's
// Screen, as the terminal is the POSIX host's. Bytes for standard output are buffered and
// written with WriteFile. The screen goes through the console API (a legacy console and
// Wine's tty console understand it; neither needs VT sequences). Cells are written as runs:
// one cursor move, one attribute and one WriteConsoleW of the code page 437 glyphs in UTF-16
// per run of neighbouring cells. Rows and columns are 1-based within the program's screen: the
// console's window at the start, then following the cursor (console_view.h). The console
// modes themselves are kept with the console control (signals.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

class ConsoleScreen final : public Screen {
  public:
    // out: standard output; console: it is a console (else a file or a pipe); colour false:
    // every cell in the console's own attribute (NO_COLOR).
    ConsoleScreen(HANDLE out, bool console, bool colour);

    OutputKind output_kind() const override {
        return console_ ? OutputKind::screen : OutputKind::redirected;
    }
    void write_stdout(std::string_view bytes) override;

    ScreenSize screen_size() override { return size_; }
    // Where the console's cursor stands now, the screen moved as far as it has gone.
    CellPos query_cursor() override;
    void set_print_area(int bottom_row) override { bottom_ = bottom_row; }
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) override;
    void scroll_print_area(std::uint8_t attr) override;
    void clear_print_area(std::uint8_t attr) override;
    void place_cursor(int row, int col) override;
    void bell() override;
    void flush() override;

    // The user's colour, a visible cursor and the console modes found at start (around a
    // command and at the end), and the program's again.
    void release();
    void reclaim();
    void restore_terminal() override { release(); }
    void write_stderr_line(std::string_view line) override;
    std::string output_failure() const override { return output_failure_; }
    void show_row(int row, std::string_view text, std::uint8_t attr) override;

  private:
    void read_window();
    void flush_cells();
    void flush_run();
    COORD at(int row, int col) const;
    void set_attribute(WORD attr);
    // The attribute a cell is written in: the program's, or the console's own (NO_COLOR).
    WORD shown(std::uint8_t attr) const { return colour_ ? attr : start_attr_; }
    void give_back_cells();
    void take_cells_again();

    HANDLE out_;
    bool console_ = false;
    bool colour_ = true;
    std::string stdout_buffer_;
    SMALL_RECT window_{0, 0, 79, 24};
    ScreenSize size_;
    int bottom_ = 24;
    WORD start_attr_ = 7;
    CONSOLE_CURSOR_INFO start_cursor_{25, TRUE};
    int attr_ = -1; // the console's current attribute as last set; -1 unknown
    // The run being gathered.
    int run_row_ = 0, run_col_ = 0;
    std::uint8_t run_attr_ = 0;
    std::u16string run_;
    // Where the console's cursor stands after the last write, and where it should stand.
    int cur_row_ = 0, cur_col_ = 0;
    int want_row_ = 0, want_col_ = 0;
    std::string output_failure_; // the first failed write of standard output
};

} // namespace marloven
