#include "services/console.h"

#include <algorithm>

#include "services/number_text.h"
#include "services/run_error.h"

namespace marloven {

namespace {
constexpr std::size_t kLongItem = 256; // items this long always start on a new row
}

std::uint8_t Console::attribute() const {
    // The low four bits hold the foreground, the next three the background and the top bit the
    // blink: foreground 20 on background 0 gives 4 + 128 = 132.
    return static_cast<std::uint8_t>((fg_ & 15) + 16 * (bg_ & 7) + (fg_ >= 16 ? 128 : 0));
}

void Console::ensure_started() {
    if (started_) {
        // Back from Ctrl+Z: the shell has written meanwhile, so go on where its cursor is.
        if (!redirected_ && screen_.take_resumed()) take_position_from_terminal();
        return;
    }
    started_ = true;
    const OutputKind kind = screen_.output_kind();
    redirected_ = kind != OutputKind::screen;
    plain_terminal_ = kind == OutputKind::plain_terminal;
    if (redirected_) return;
    ScreenSize size = screen_.screen_size();
    width_ = size.cols > 0 ? size.cols : 80;
    rows_ = size.rows > 1 ? size.rows : 25;
    screen_.set_print_area(bottom());
    // A cursor on the screen's last row: the output starts on the row above, after the
    // print area has scrolled once.
    place_at(screen_.query_cursor());
    if (row_ > bottom()) {
        screen_.scroll_print_area(attribute());
        row_ = bottom();
    }
}

// Clamps to the whole screen, so row_ may end up on the last row, below the print area; the
// callers then bring it back to bottom().
void Console::place_at(CellPos at) {
    row_ = at.row < 1 ? 1 : (at.row > rows_ ? rows_ : at.row);
    col_ = at.col < 1 ? 1 : (at.col > width_ ? width_ : at.col);
    wrap_pending_ = false;
}

void Console::set_text_color(int foreground) {
    break_check_();
    ensure_started();
    if (foreground < 0 || foreground > 31) fail(kIllegalFunctionCall);
    fg_ = foreground;
}

void Console::print_text(std::string_view text) {
    break_check_();
    write_item(text);
}

void Console::print_line(std::string_view text) {
    break_check_();
    write_item(text);
    put('\r');
}

void Console::print_number(float value) {
    break_check_();
    write_item(number_text(value) + " ");
}

int Console::cursor_row() {
    break_check_();
    ensure_started();
    // With a wrap pending the next character lands one row down, so that row is reported; on the
    // bottom row the screen would scroll instead and the number stays.
    if (wrap_pending_ && row_ < bottom()) return row_ + 1;
    return row_;
}

void Console::locate(int row, int column) {
    break_check_();
    ensure_started();
    bool row_ok = (row >= 1 && row <= bottom()) || row == rows_;
    if (!row_ok || column < 1 || column > width_) fail(kIllegalFunctionCall);
    // A plain terminal can go back to the start of the row it is on, and nowhere else.
    if (plain_terminal_ && column == 1 && col_ != 1 && row == row_) screen_.write_stdout("\r");
    row_ = row;
    col_ = column;
    wrap_pending_ = false;
}

std::string Console::poll_key() {
    break_check_();
    sync();
    std::string key;
    switch (keys_.poll_key(key)) {
    case KeyPoll::key: return key;
    case KeyPoll::none: return {};
    case KeyPoll::end_of_input: throw ProgramEnd{};
    }
    return {};
}

void Console::wait_for_key(int timeout_ms) {
    keys_.wait_for_key(timeout_ms);
}

void Console::write_item(std::string_view item) {
    ensure_started();
    if (!item.empty() && col_ != 1) {
        long room = static_cast<long>(width_) - col_ + 1;
        if (static_cast<long>(item.size()) > room || item.size() >= kLongItem) put('\r');
    }
    if (redirected_) { // to a file or a pipe: the bytes between controls go out as they are
        for (std::size_t at = 0; at < item.size();) {
            const std::size_t end = std::min(item.find_first_of("\t\n\r", at), item.size());
            if (end > at) {
                screen_.write_stdout(item.substr(at, end - at));
                col_ += static_cast<int>(end - at);
            }
            if (end < item.size()) put(static_cast<std::uint8_t>(item[end]));
            at = end + 1;
        }
        return;
    }
    for (char c : item)
        put(static_cast<std::uint8_t>(c));
}

void Console::new_line() {
    col_ = 1;
    wrap_pending_ = false;
    if (redirected_) {
        screen_.write_stdout("\r\n");
        if (row_ < bottom()) ++row_;
        return;
    }
    if (row_ >= bottom()) {
        screen_.scroll_print_area(attribute());
        row_ = bottom();
    } else {
        ++row_;
    }
}

void Console::put_printable(std::uint8_t ch) {
    if (redirected_) {
        char byte = static_cast<char>(ch);
        screen_.write_stdout(std::string_view(&byte, 1));
        ++col_;
        return;
    }
    if (wrap_pending_) new_line();
    screen_.put_cell(row_, col_, ch, attribute());
    if (col_ >= width_) {
        col_ = width_ + 1;
        wrap_pending_ = true;
    } else {
        ++col_;
    }
}

void Console::put(std::uint8_t ch) {
    if (redirected_) {
        switch (ch) {
        case 10:
        case 13: new_line(); return;
        case 9:
            screen_.write_stdout("\t");
            col_ = ((col_ - 1) / 8 + 1) * 8 + 1;
            return;
        default: put_printable(ch); return;
        }
    }
    // Cursor movements treat a pending wrap as standing on the last column.
    auto settle = [this] {
        if (wrap_pending_) col_ = width_;
        wrap_pending_ = false;
    };
    switch (ch) {
    case 7: screen_.bell(); return;
    case 9: do { put_printable(' ');
        } while (!wrap_pending_ && (col_ - 1) % 8 != 0);
        return;
    case 10:
    case 13: new_line(); return;
    case 11:
        wrap_pending_ = false;
        row_ = 1;
        col_ = 1;
        return;
    case 12:
        screen_.clear_print_area(attribute());
        wrap_pending_ = false;
        row_ = 1;
        col_ = 1;
        return;
    case 28:
        settle();
        if (col_ < width_) {
            ++col_;
        } else if (row_ < bottom()) {
            ++row_;
            col_ = 1;
        }
        return;
    case 29:
        settle();
        if (col_ > 1) {
            --col_;
        } else if (row_ > 1) {
            --row_;
            col_ = width_;
        }
        return;
    case 30:
        settle();
        if (row_ > 1) --row_;
        return;
    case 31:
        settle();
        if (row_ < bottom()) ++row_;
        return;
    default: put_printable(ch); return;
    }
}

void Console::write_raw(std::string_view bytes) {
    ensure_started();
    if (redirected_) {
        screen_.write_stdout(bytes);
        for (char c : bytes)
            col_ = (c == '\r' || c == '\n') ? 1 : col_ + 1;
        return;
    }
    for (char c : bytes) {
        if (c == '\r') {
            col_ = 1;
            wrap_pending_ = false;
        } else if (c == '\n') {
            int keep = wrap_pending_ ? 1 : col_;
            new_line();
            col_ = keep;
        } else {
            put_printable(static_cast<std::uint8_t>(c));
        }
    }
}

void Console::sync() {
    if (!started_) return;
    if (!redirected_) screen_.place_cursor(row_, col_ > width_ ? width_ : col_);
    screen_.flush();
}

void Console::take_position_from_terminal() {
    if (!started_ || redirected_) return;
    // Printing goes on where the command left the cursor; below the print area, a line
    // end brings it to column 1 of the print area's bottom row.
    place_at(screen_.query_cursor());
    if (row_ > bottom()) new_line();
}

} // namespace marloven
