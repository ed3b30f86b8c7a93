// Standard output's buffer, and the console's cells, cursor and colours.
#include "services/host/win32/console_screen.h"

#include "services/host/win32/console_view.h"
#include "services/host/win32/signals.h"
#include "services/host/win32/wide_text.h"

namespace marloven {

// The starting colours and cursor shape are read before take_cells_again() hides the cursor, since
// give_back_cells() restores exactly these. Without a console only the byte buffer is set up.
ConsoleScreen::ConsoleScreen(HANDLE out, bool console, bool colour)
    : out_(out), console_(console), colour_(colour) {
    if (!console_) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out_, &info)) start_attr_ = info.wAttributes;
    GetConsoleCursorInfo(out_, &start_cursor_);
    read_window();
    take_cells_again();
}

void ConsoleScreen::write_stdout(std::string_view bytes) {
    stdout_buffer_.append(bytes);
    if (stdout_buffer_.size() >= 64 * 1024) flush();
}

void ConsoleScreen::read_window() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info)) return;
    window_ = info.srWindow;
    // srWindow includes both its edges, hence the + 1: Left 0 and Right 79 are 80 columns.
    size_ = {window_.Right - window_.Left + 1, window_.Bottom - window_.Top + 1};
}

COORD ConsoleScreen::at(int row, int col) const {
    return {static_cast<SHORT>(window_.Left + col - 1), static_cast<SHORT>(window_.Top + row - 1)};
}

CellPos ConsoleScreen::query_cursor() {
    // Waiting cells and a wanted cursor move go out first, or the console would report a position
    // older than what has been drawn.
    flush_cells();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info)) return {size_.rows, 1};
    // Not the window as it reads now, which the user may have scrolled away: the screen
    // follows the cursor as far as it has gone.
    window_.Top =
        static_cast<SHORT>(view_top_for_cursor(window_.Top, size_.rows, info.dwCursorPosition.Y));
    window_.Bottom = static_cast<SHORT>(window_.Top + size_.rows - 1);
    cur_row_ = info.dwCursorPosition.Y - window_.Top + 1;
    cur_col_ = info.dwCursorPosition.X - window_.Left + 1;
    return {cur_row_, cur_col_};
}

void ConsoleScreen::set_attribute(WORD attr) {
    if (attr_ == attr) return;
    SetConsoleTextAttribute(out_, attr);
    attr_ = attr;
}

// Gathers neighbouring cells of one row and one attribute into a run, so that they cost a single
// console write. Cells at columns 5, 6 and 7 join; one at column 9, on another row or in another
// colour sends the run first and starts a new one. The run's length serves as its width in cells,
// so each glyph has to be one UTF-16 unit.
void ConsoleScreen::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    if (!run_.empty() &&
        (row != run_row_ || col != run_col_ + static_cast<int>(run_.size()) || attr != run_attr_))
        flush_run();
    if (run_.empty()) {
        run_row_ = row;
        run_col_ = col;
        run_attr_ = attr;
    }
    char byte = static_cast<char>(ch);
    run_ += utf16_of_glyphs(std::string_view(&byte, 1));
}

void ConsoleScreen::flush_run() {
    if (run_.empty()) return;
    // The cursor is moved only when it is not already where the run starts. An unknown position is
    // 0, 0, which equals no 1-based cell and so forces the move.
    if (cur_row_ != run_row_ || cur_col_ != run_col_)
        SetConsoleCursorPosition(out_, at(run_row_, run_col_));
    set_attribute(shown(run_attr_));
    DWORD written = 0;
    WriteConsoleW(out_, reinterpret_cast<const wchar_t*>(run_.data()),
                  static_cast<DWORD>(run_.size()), &written, nullptr);
    cur_row_ = run_row_;
    cur_col_ = run_col_ + static_cast<int>(run_.size());
    // With 80 columns, ten cells from column 71 leave cur_col_ at 81, which is past the row.
    if (cur_col_ > size_.cols) cur_row_ = cur_col_ = 0; // the console has wrapped: unknown
    run_.clear();
}

void ConsoleScreen::scroll_print_area(std::uint8_t attr) {
    flush_run();
    CHAR_INFO fill;
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = shown(attr);
    const SHORT top = window_.Top, last = static_cast<SHORT>(window_.Top + bottom_ - 1);
    // A single row has nothing below it to move up, so it is only blanked.
    if (bottom_ <= 1) {
        DWORD done = 0;
        FillConsoleOutputCharacterW(out_, L' ', size_.cols, at(1, 1), &done);
        FillConsoleOutputAttribute(out_, fill.Attributes, size_.cols, at(1, 1), &done);
        return;
    }
    // Rows 2..bottom move to row 1 within the print area: Wine refuses a destination above
    // the buffer, which moving rows 1..bottom to row 0 would need.
    SMALL_RECT source{window_.Left, static_cast<SHORT>(top + 1), window_.Right, last};
    SMALL_RECT clip{window_.Left, top, window_.Right, last};
    ScrollConsoleScreenBufferW(out_, &source, &clip, COORD{window_.Left, top}, &fill);
}

void ConsoleScreen::clear_print_area(std::uint8_t attr) {
    flush_run();
    for (int row = 1; row <= bottom_; ++row) {
        DWORD done = 0;
        FillConsoleOutputCharacterW(out_, L' ', size_.cols, at(row, 1), &done);
        FillConsoleOutputAttribute(out_, shown(attr), size_.cols, at(row, 1), &done);
    }
}

void ConsoleScreen::show_row(int row, std::string_view text, std::uint8_t attr) {
    if (!console_) return;
    // A run still waiting would otherwise be written later, over this row.
    flush_run();
    // Written into the cells themselves: the cursor does not move and nothing flickers.
    const std::u16string glyphs =
        utf16_of_glyphs(text.substr(0, static_cast<std::size_t>(size_.cols)));
    const auto length = static_cast<DWORD>(glyphs.size());
    DWORD done = 0;
    WriteConsoleOutputCharacterW(out_, reinterpret_cast<const wchar_t*>(glyphs.data()), length,
                                 at(row, 1), &done);
    FillConsoleOutputAttribute(out_, shown(attr), length, at(row, 1), &done);
    // The text was cut to the row's width, so this cannot wrap below zero. With 80 columns and 30
    // glyphs, the 50 cells from column 31 are blanked in the starting colours, not in attr.
    const auto rest = static_cast<DWORD>(size_.cols) - length;
    FillConsoleOutputCharacterW(out_, L' ', rest, at(row, static_cast<int>(length) + 1), &done);
    FillConsoleOutputAttribute(out_, start_attr_, rest, at(row, static_cast<int>(length) + 1),
                               &done);
}

// Only notes the wish, and the last one before a flush wins; flush_cells() does the move.
void ConsoleScreen::place_cursor(int row, int col) {
    want_row_ = row;
    want_col_ = col;
}

void ConsoleScreen::bell() {
    flush_run();
    DWORD written = 0;
    WriteConsoleW(out_, L"\a", 1, &written, nullptr);
}

void ConsoleScreen::flush() {
    if (console_) flush_cells();
    std::size_t done = 0;
    while (done < stdout_buffer_.size()) {
        DWORD wrote = 0;
        DWORD want = static_cast<DWORD>(stdout_buffer_.size() - done);
        // A write may take only part of the bytes, so the loop goes on from done. Success with
        // nothing written counts as failure, or the loop would never end.
        if (!WriteFile(out_, stdout_buffer_.data() + done, want, &wrote, nullptr) || !wrote) {
            // A closed pipe or a full disk: the run goes on, and the reason is kept.
            if (output_failure_.empty())
                output_failure_ = "system error " + std::to_string(GetLastError());
            break;
        }
        done += wrote;
    }
    // After a failure the unwritten bytes are dropped too, so the next flush does not try them
    // again; output_failure_ keeps the first reason.
    stdout_buffer_.clear();
}

void ConsoleScreen::write_stderr_line(std::string_view line) {
    std::string text(line);
    text += "\r\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote,
              nullptr);
}

// Cells go first because writing them moves the cursor; only then is the wanted place compared
// with the real one.
void ConsoleScreen::flush_cells() {
    flush_run();
    if (want_row_ && (want_row_ != cur_row_ || want_col_ != cur_col_)) {
        SetConsoleCursorPosition(out_, at(want_row_, want_col_));
        cur_row_ = want_row_;
        cur_col_ = want_col_;
    }
    // Row 0 means no wish, so a later flush does not pull the cursor back here.
    want_row_ = want_col_ = 0;
}

// Everything buffered is written while the console is still set up for it; the modes go back last.
// reclaim() runs the other way round, modes first.
void ConsoleScreen::release() {
    flush();
    if (console_) give_back_cells();
    give_back_console_modes();
}

void ConsoleScreen::reclaim() {
    take_console_modes();
    if (console_) take_cells_again();
}

void ConsoleScreen::give_back_cells() {
    // Sending the cells sets their colours, so this comes before the starting colours are
    // restored.
    flush_cells();
    SetConsoleTextAttribute(out_, start_attr_);
    attr_ = start_attr_;
    SetConsoleCursorInfo(out_, &start_cursor_);
}

void ConsoleScreen::take_cells_again() {
    CONSOLE_CURSOR_INFO hidden = start_cursor_;
    hidden.bVisible = FALSE;
    SetConsoleCursorInfo(out_, &hidden);
    // Whoever had the console may have changed its colours and cursor. Forgetting both makes the
    // next run set its attribute and position afresh instead of trusting the remembered values.
    attr_ = -1;
    cur_row_ = cur_col_ = 0;
}

} // namespace marloven
