// The Windows console as the program's screen, through the console API (a legacy console
// and Wine's tty console understand it; neither needs VT sequences). Cells are written as
// runs: one cursor move, one attribute and one WriteConsoleW of the code page 437 glyphs in
// UTF-16 per run of neighbouring cells. Rows and columns are 1-based within the window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "services/host/host.h"

namespace marloven {

class ConsoleScreen {
  public:
    // colour false: every cell in the console's own attribute (NO_COLOR).
    ConsoleScreen(HANDLE out, bool colour);

    ScreenSize size() const { return size_; }
    // Where the console's cursor stands now (the window is read anew).
    CellPos cursor();
    void set_print_area(int bottom_row) { bottom_ = bottom_row; }
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr);
    void scroll_print_area(std::uint8_t attr);
    void clear_print_area(std::uint8_t attr);
    void place_cursor(int row, int col);
    void bell();
    void flush();

    // The user's colour and a visible cursor (around a command and at the end), and the
    // program's hidden cursor again.
    void give_back();
    void take_again();

  private:
    void read_window();
    void flush_run();
    COORD at(int row, int col) const;
    void set_attribute(WORD attr);
    // The attribute a cell is written in: the program's, or the console's own (NO_COLOR).
    WORD shown(std::uint8_t attr) const { return colour_ ? attr : start_attr_; }

    HANDLE out_;
    bool colour_ = true;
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
};

} // namespace marloven
