#include "services/host/posix/terminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "services/host/common/cp437.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/signals.h"
#include "services/host/posix/tty.h"
#include "services/host/posix/vt_output.h"

namespace marloven {

Terminal::Terminal(bool stdin_console, OutputKind output, bool colour)
    : keyboard_(stdin_console), output_(output), screen_(output == OutputKind::screen),
      colour_(colour) {
    // The terminal's screen side (sequences, size, cursor query) only for a screen.
    tty::open(stdin_console, screen_);
    if (screen_) size_ = tty::size();
    std::string give_back(colour_ ? vt::kResetAttributes : "");
    give_back += vt::kSaveCursor;
    give_back += vt::kResetScrollRegion;
    give_back += vt::kRestoreCursor;
    give_back += vt::kShowCursor;
    tty::set_screen_sequences("", give_back);
    give_back_ = give_back;
}

Terminal::~Terminal() {
    restore_terminal();
    tty::close();
}

void Terminal::write_stdout(std::string_view bytes) {
    if (output_ == OutputKind::plain_terminal) {
        for (char c : bytes) {
            if (c == '\r' || c == '\n' || c == '\t' || c == '\a')
                plain_ += c;
            else
                plain_ += cp437_glyph(static_cast<std::uint8_t>(c));
        }
    } else {
        plain_.append(bytes);
    }
    if (plain_.size() >= 64 * 1024) flush();
}

void Terminal::set_print_area(int bottom_row) {
    if (!screen_) return;
    // Setting a scroll region sends the cursor home: save and restore it around that.
    // Terminals ignore a region of one row; such a print area is scrolled by hand.
    std::string take(vt::kHideCursor);
    if (bottom_row >= 2) {
        take += vt::kSaveCursor;
        take += vt::scroll_region(bottom_row);
        take += vt::kRestoreCursor;
    }
    flush();
    TerminalSignalsHeld held;
    tty::set_screen_sequences(take, give_back_);
    tty::take(false, true);
    print_area_ = true;
}

void Terminal::set_attr(std::uint8_t attr) {
    if (!colour_ || term_attr_ == attr) return;
    out_ += vt::attribute(attr);
    term_attr_ = attr;
}

void Terminal::move_to(int row, int col) {
    if (term_row_ == row && term_col_ == col) return;
    out_ += vt::cursor_to(row, col);
    term_row_ = row;
    term_col_ = col;
}

void Terminal::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    move_to(row, col);
    set_attr(attr);
    out_ += cp437_glyph(ch);
    // After the last column the terminal holds a pending wrap: position it afresh next time.
    term_col_ = col < size_.cols ? col + 1 : 0;
    if (out_.size() > 64 * 1024) flush();
}

void Terminal::scroll_print_area(std::uint8_t attr) {
    set_attr(attr);
    move_to(size_.rows - 1, 1);
    // At the bottom margin an index scrolls the print area up; a print area of one row
    // (a two-row screen) has no scroll region, and its row is blanked instead.
    out_ += size_.rows - 1 >= 2 ? vt::kIndex : vt::kEraseLine;
}

void Terminal::clear_print_area(std::uint8_t attr) {
    set_attr(attr);
    for (int row = 1; row < size_.rows; ++row) {
        move_to(row, 1);
        out_ += vt::kEraseLine;
    }
}

void Terminal::place_cursor(int row, int col) {
    move_to(row, col);
}

void Terminal::bell() {
    out_ += '\a';
}

void Terminal::flush() {
    // Closed pipe, full disk: the run goes on (its copies matter more than their report), and
    // the reason is kept for the end.
    for (std::string* bytes : {&out_, &plain_}) {
        if (!bytes->empty() && !write_all(1, *bytes) && output_failure_.empty())
            output_failure_ = std::strerror(errno);
        bytes->clear();
    }
}

void Terminal::show_row(int row, std::string_view text, std::uint8_t attr) {
    if (!screen_ || tty::fd() < 0) return;
    flush();
    // One write: the cursor hidden, saved, the row drawn and its rest erased in the
    // terminal's own colours, the cursor back where it stood (and visible again while a
    // command has the terminal).
    std::string draw(vt::kHideCursor);
    draw += vt::kSaveCursor;
    draw += vt::cursor_to(row, 1);
    if (colour_ && !text.empty()) draw += vt::attribute(attr);
    for (char c : text.substr(0, static_cast<std::size_t>(size_.cols)))
        draw += cp437_glyph(static_cast<std::uint8_t>(c));
    if (colour_) draw += vt::kResetAttributes;
    draw += vt::kEraseToLineEnd;
    draw += vt::kRestoreCursor;
    if (lent_) draw += vt::kShowCursor; // a command runs: the cursor is the user's
    if (!write_all(1, draw) && output_failure_.empty()) output_failure_ = std::strerror(errno);
    term_attr_ = -1;
}

void Terminal::write_stderr_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)write_all(2, text);
}

void Terminal::read_keys(int timeout_ms, bool everything) {
    if (tty::fd() < 0 || gone_) return;
    while (everything || keys_.empty()) {
        char buf[256];
        long n = read_terminal(buf, everything ? sizeof buf : 1, timeout_ms);
        if (n <= 0) break;
        // Without the keyboard only a late cursor answer is looked for among the bytes.
        keys_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        if (!keyboard_) keys_.clear_keys();
        // An escape sequence split across reads: give its rest a moment to arrive.
        timeout_ms = keys_.has_pending() ? 30 : 0;
    }
    keys_.flush_pending();
    if (keys_.pause_pending()) attention_flag()->store(1);
}

void Terminal::read_pending_keys() {
    long queued = tty::queued();
    if (queued >= 0 && queued == left_in_queue_) return;
    read_keys(0, false);
}

long Terminal::read_terminal(char* buffer, std::size_t size, int timeout_ms) {
    long waiting = 0;
    long n = tty::read_some(buffer, size, timeout_ms, waiting);
    if (n == tty::kTerminalGone) {
        gone_ = true;
        return 0;
    }
    if (n < 0) return n; // a signal: nothing read
    left_in_queue_ = waiting < 0 ? -1 : (waiting > n ? waiting - n : 0);
    return n;
}

CellPos Terminal::query_cursor() {
    CellPos fallback{size_.rows, 1};
    if (!screen_ || tty::fd() < 0) return fallback;
    // Without an answer, the cursor is taken to stand where it stood before the command that
    // ran last, when that is known.
    if (lent_at_.row > 0 && lent_at_.col > 0) fallback = lent_at_;
    // In the background (bg) the answer would go to the shell that reads the terminal.
    if (!tty::in_foreground()) return fallback;
    // A terminal that has not answered the last query yet (a slow link) is not asked again
    // until that answer has come: each question would cost the whole patience again.
    if (keys_.reports_awaited() > 0) {
        read_keys(0, true);
        if (keys_.reports_awaited() > 0) return fallback;
    }
    flush();
    write_all(1, vt::kCursorQuery);
    std::string got;
    constexpr long kPatienceMs = 200;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Whatever came besides the report is typed-ahead keys.
        if (std::optional<vt::CursorReport> report = vt::find_cursor_report(got)) {
            if (keyboard_) {
                keys_.feed(std::string_view(got).substr(0, report->begin));
                keys_.feed(std::string_view(got).substr(report->end));
            }
            term_row_ = report->row;
            term_col_ = report->col;
            return {report->row, report->col};
        }
        long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
        if (elapsed >= kPatienceMs) break;
        // A byte at a time: keys typed after the report stay in the terminal's queue.
        char buf[1];
        long n = read_terminal(buf, sizeof buf, static_cast<int>(kPatienceMs - elapsed));
        if (n < 0) continue; // a signal: look at the time again
        if (n == 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    // The answer may still come: it is then dropped, not taken for keys.
    keys_.await_cursor_report();
    keys_.feed(got);
    if (!keyboard_) keys_.clear_keys();
    term_row_ = term_col_ = 0;
    return fallback;
}

bool Terminal::poll_key(std::string& key) {
    if (!keyboard_) return false;
    if (keys_.empty()) read_keys(0, false);
    if (keys_.empty()) return false;
    key = keys_.take();
    return true;
}

void Terminal::wait_for_key(int timeout_ms) {
    if (!keyboard_ || !keys_.empty()) return;
    read_keys(timeout_ms, false);
}

void Terminal::discard_keys() {
    read_keys(0, true);
    keys_.clear();
}

bool Terminal::nothing_to_lend() const {
    return !screen_ && tty::fd() < 0;
}

void Terminal::release(bool settings) {
    flush();
    lent_at_ = {term_row_, term_col_}; // where the cursor stood when the command began
    lent_ = true;
    if (nothing_to_lend()) return;
    TerminalSignalsHeld held;
    if (screen_ && tty::held().screen) {
        std::string show(colour_ ? vt::kResetAttributes : "");
        show += vt::kShowCursor;
        write_all(1, show);
        term_attr_ = -1;
    }
    tty::lend(settings);
}

void Terminal::reclaim() {
    if (!nothing_to_lend()) {
        TerminalSignalsHeld held;
        // The command may have reset the scroll region or the colours: set everything again.
        tty::take(true, print_area_);
    }
    lent_ = false;
    left_in_queue_ = -1; // the command may have read from the queue
    term_row_ = term_col_ = 0;
    term_attr_ = -1;
}

bool Terminal::take_resumed() {
    if (!take_resumed_signal()) return false;
    left_in_queue_ = -1; // the shell has read from the queue meanwhile
    term_row_ = term_col_ = 0;
    term_attr_ = -1;
    return true;
}

void Terminal::restore_terminal() {
    // A cursor answer still on its way is waited for a moment and dropped, so that it does not
    // reach the program that reads the terminal next (the shell).
    constexpr long kLastPatienceMs = 500;
    const auto start = std::chrono::steady_clock::now();
    while (keys_.reports_awaited() > 0 && tty::fd() >= 0 && !gone_) {
        const long elapsed =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
        if (elapsed >= kLastPatienceMs) break;
        char buf[1];
        long n = read_terminal(buf, sizeof buf, static_cast<int>(kLastPatienceMs - elapsed));
        if (n < 0) continue;
        if (n == 0) break;
        keys_.feed(std::string_view(buf, 1));
    }
    flush();
    TerminalSignalsHeld held;
    // Keys read but not taken (typed ahead before the cursor's answer, or seen by the break
    // check) go back to the terminal, in order with those still in its queue, for the program
    // that comes next.
    std::string untaken;
    if (keyboard_ && !gone_ && tty::fd() >= 0) {
        untaken = keys_.take_untaken_bytes();
        for (;;) { // what is still in the queue, as it is: a Ctrl+S there was never acted on
            char buf[256];
            long waiting = 0;
            long n = tty::read_some(buf, sizeof buf, 0, waiting);
            if (n <= 0) break;
            untaken.append(buf, static_cast<std::size_t>(n));
        }
    }
    tty::give_back();
    tty::forget_taken();
    if (!untaken.empty()) tty::give_back_input(untaken);
    print_area_ = false;
}

} // namespace marloven
