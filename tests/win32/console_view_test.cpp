// The program's screen within the console's buffer, against a console buffer that behaves as
// the console documentation says: output moves the cursor and then the window the least way
// that shows it, a line end on the buffer's last row moves the buffer's contents up instead,
// and the scroll bar moves the window alone. However the window stands, the program's print
// position must be where the console's cursor is, on its own screen's rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/host/win32/console_view.h"

namespace marloven {
namespace {

class FakeConsoleBuffer {
  public:
    FakeConsoleBuffer(int buffer_rows, int rows) : buffer_rows_(buffer_rows), rows_(rows) {}

    // Output of a line end.
    void line_end() {
        if (cursor_ + 1 < buffer_rows_) ++cursor_; // else the contents move up
        if (cursor_ > window_top_ + rows_ - 1) window_top_ = cursor_ - rows_ + 1;
        if (cursor_ < window_top_) window_top_ = cursor_;
    }
    void scroll_bar(int by) { window_top_ = std::clamp(window_top_ + by, 0, buffer_rows_ - rows_); }
    int window_top() const { return window_top_; }
    int cursor() const { return cursor_; }

  private:
    int buffer_rows_, rows_;
    int window_top_ = 0, cursor_ = 0;
};

struct Case {
    const char* what;
    int buffer_rows, rows;
    int shell_lines;   // written before the program starts
    int scroll_before; // the scroll bar before it starts
    int scroll_during; // the scroll bar while a command runs
    int command_lines; // what that command writes
    int start_row;     // the row the program starts on (1-based on its screen)
    int row_after;     // the row after the command
};

TEST(ConsoleView, PrintPositionIsWhereTheConsolesCursorIs) {
    const Case cases[] = {
        {"cleared console", 300, 25, 5, 0, 0, 0, 6, 6},
        {"tall buffer, cursor on the window's last row", 300, 25, 24, 0, 0, 0, 25, 25},
        {"full buffer, cursor on its last row", 25, 25, 40, 0, 0, 0, 25, 25},
        {"a command's lines move the window", 300, 25, 24, 0, 0, 3, 25, 25},
        {"a command's lines in a full buffer", 25, 25, 40, 0, 0, 3, 25, 25},
        {"a command's lines from the middle", 300, 25, 5, 0, 0, 2, 6, 8},
        {"scrolled back before the start", 300, 25, 60, -20, 0, 0, 25, 25},
        {"scrolled past the cursor before the start", 300, 25, 60, 30, 0, 0, 1, 1},
        {"scrolled back while a command runs", 300, 25, 60, 0, -20, 0, 25, 25},
        {"scrolled past the cursor while a command runs", 300, 25, 5, 0, 100, 0, 6, 6},
        {"scrolled back, then a command's lines", 300, 25, 60, 0, -20, 2, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeConsoleBuffer console(c.buffer_rows, c.rows);
        for (int i = 0; i < c.shell_lines; ++i)
            console.line_end();
        console.scroll_bar(c.scroll_before);
        // The program's screen is the console's window as it stands at the start.
        int view = view_top_for_cursor(console.window_top(), c.rows, console.cursor());
        EXPECT_EQ(console.cursor() - view + 1, c.start_row);
        console.scroll_bar(c.scroll_during);
        for (int i = 0; i < c.command_lines; ++i)
            console.line_end();
        view = view_top_for_cursor(view, c.rows, console.cursor());
        EXPECT_EQ(console.cursor() - view + 1, c.row_after);
        EXPECT_GE(view, 0);
        EXPECT_LE(view + c.rows, c.buffer_rows);
    }
}

} // namespace
} // namespace marloven
