// Runs the real program the way a person meets it: in a pseudo-terminal whose output feeds a
// libvterm screen (glyphs, colours, cursor), with the terminal's queries answered the way a
// terminal answers them. The options, the plain runner for redirected output and the
// temporary directory come from tests/support.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/posix/program_run.h"
#include "support/temp_dir.h"

struct VTerm;
struct VTermScreen;

namespace marloven::testing {

struct PtyOptions : RunOptions {
    int cols = 80, rows = 25;
    int start_row = 1, start_col = 1; // where the cursor stands when the child starts
    // Text shown on rows 1.. before the child starts, as if earlier output stood there.
    std::vector<std::string> prefill;
    // The terminal's answers (to the cursor-position query) wait for answer_held().
    bool hold_answers = false;
};

// A cell position, 1-based.
struct Pos {
    int row = 1, col = 1;
    bool operator==(const Pos&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Pos& p) {
        return os << "row " << p.row << " column " << p.col;
    }
};

// The program in a pseudo-terminal. The constructor starts it; a background thread feeds
// everything it writes into the screen and writes the terminal's answers back.
class PtyScreen {
  public:
    explicit PtyScreen(const PtyOptions& options);
    ~PtyScreen(); // kills the child if it still runs
    PtyScreen(const PtyScreen&) = delete;
    PtyScreen& operator=(const PtyScreen&) = delete;

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    pid_t pid() const { return pid_; }

    // Input: bytes typed at the keyboard (0x03 is Ctrl+C), and signals sent with kill.
    void type(std::string_view bytes);
    void send_signal(int sig);
    // Closes the terminal's master side, as a terminal window that is closed or an SSH link
    // that drops: the child's terminal is hung up. Nothing can be typed afterwards.
    void hang_up();
    // With hold_answers: writes the answers held so far, and then_type right behind them in
    // the same write, as keys that come just after the answer.
    void answer_held(std::string_view then_type = {});
    // Waits until the program has sent count cursor-position queries in all.
    bool wait_for_cursor_queries(int count, std::chrono::milliseconds timeout = 5000ms);

    // Waits until pred (called with the screen locked) holds; false on timeout.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5000ms);
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 5000ms);
    // Waits until row's text (as row_text gives it) satisfies pred; false on timeout.
    bool wait_for_row(int row, const std::function<bool(const std::string&)>& pred,
                      std::chrono::milliseconds timeout = 5000ms);
    // The exit, or nothing on timeout. All output written before the exit is on the screen.
    std::optional<Exit> wait_exit(std::chrono::milliseconds timeout = 10000ms);
    // Answers the exit prompt: waits for it, lets its short pause pass, then presses key
    // (again, if the first press fell into the pause) until the program ends.
    std::optional<Exit> answer_exit_prompt(std::string_view key = "x");

    // The screen. Rows and columns are 1-based.
    std::string row_text(int row) const;           // UTF-8, trailing blanks removed
    std::string cell_text(int row, int col) const; // the cell's glyph in UTF-8, " " if empty
    int fg(int row, int col) const;                // PC colour number 0-15, -1 for the default
    int bg(int row, int col) const;                // PC colour number 0-15, -1 for the default
    std::string screen_text() const;               // all rows, for failure messages
    Pos cursor() const;
    bool cursor_visible() const;
    bool contains(std::string_view text) const;
    std::string output() const; // every byte the child has written so far

    // Bytes fed straight into the screen, as if another program (a shell) wrote them.
    void feed(std::string_view bytes);

    // What was typed and is still in the terminal's input queue, for the program that reads
    // the terminal next (after the child has ended: the shell).
    std::string unread_input();

    // The pseudo-terminal's settings now, and as they were before the child started.
    termios settings_now() const;
    const termios& settings_at_start() const { return start_settings_; }

  private:
    friend struct VTermCallbacks;
    void pump();
    void feed_locked(std::string_view bytes);
    int colour(int row, int col, bool foreground) const;
    std::string row_text_locked(int row) const;

    int rows_, cols_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    termios start_settings_{};
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursor_visible_ = true;
    std::string reply_; // what the terminal answers, to be written back
    bool hold_answers_ = false;
    std::string held_;   // answers held back
    std::string output_; // every byte received
    std::optional<Exit> exit_;
    bool drained_ = false; // exit_ set and every byte read
    bool stop_ = false;
    bool hang_up_ = false; // asked for: the pump closes the master side
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread pump_thread_;
};

// Same settings, compared field by field; describe_settings shows them for failure messages.
bool same_settings(const termios& a, const termios& b);
std::string describe_settings(const termios& t);

} // namespace marloven::testing
