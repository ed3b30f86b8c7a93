/*
 * Starts a program on a new pseudo-terminal and mirrors what it writes into a libvterm screen that
 * the tests query. The constructor prepares the screen, forks the child and starts the pump()
 * thread, which reads the master side, feeds the screen, sends back or holds the terminal's
 * answers, and reaps the child. The test's thread types on the master side and waits on changed_
 * until the screen or the exit is as expected. mutex_ guards the screen, the collected bytes and
 * the exit state; methods ending in _locked expect it to be held. Output counts as complete only
 * when drained_ is set, some time after the exit.
 */
#include "pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "services/host/common/utf8_name.h"

namespace marloven::testing {

namespace {

// ANSI colour index (0-7 normal, 8-15 bright) to the PC colour number.
int pc_of_ansi(int ansi) {
    // ANSI and PC numbering swap the red and blue bits, while the bright bit (8) is the same in
    // both: ANSI 9, bright red, gives 8 + kPc[1] = 12.
    constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // ANSI black, red, green, yellow, ...
    if (ansi < 0 || ansi > 15) return -2;
    return (ansi & 8) + kPc[ansi & 7];
}

// A write may take only part of the bytes, so the rest is tried again; an error other than EINTR
// drops what is left without a report.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

// libvterm's callbacks into the screen's state (called with the mutex held).
struct VTermCallbacks {
    // Runs inside vterm_input_write(), so one feed_locked() call may leave several answers in
    // reply_. What becomes of them is up to the caller: pump() sends or holds them, the
    // constructor and feed() drop them.
    static void output(const char* s, size_t len, void* user) {
        static_cast<PtyScreen*>(user)->reply_.append(s, len);
    }
    static int termprop(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<PtyScreen*>(user)->cursor_visible_ = val->boolean != 0;
        return 1;
    }
};

PtyScreen::PtyScreen(const PtyOptions& o)
    : rows_(o.rows), cols_(o.cols), hold_answers_(o.hold_answers) {
    // The pump thread does not exist yet, so feed_locked() can be called here without the mutex.
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks callbacks = {
        nullptr, nullptr, nullptr, VTermCallbacks::termprop, nullptr, nullptr, nullptr, nullptr};
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, VTermCallbacks::output, this);
    for (std::size_t i = 0; i < o.prefill.size(); ++i)
        feed_locked("\x1b[" + std::to_string(i + 1) + ";1H" + o.prefill[i]);
    feed_locked("\x1b[" + std::to_string(o.start_row) + ";" + std::to_string(o.start_col) + "H");
    // Answers to the prefill would otherwise reach the child as typed input with its first output.
    reply_.clear();

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) setup_failed("openpty");
    // Without close-on-exec the child would keep its own copy of the master side, and closing ours
    // in pump() would not hang the terminal up. The copies dup2 makes as 0, 1 and 2 do not inherit
    // the flag.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Taken before the fork, so that nothing the child sets can be in it.
    if (tcgetattr(slave_, &start_settings_) != 0) setup_failed("tcgetattr");

    // Arguments, environment and redirected input are prepared before the fork, which leaves the
    // child little more than system calls to make before execve.
    ExecArgs exec(o, true);
    int input = o.input == Input::terminal ? -1 : open_input(o);
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
    pid_ = fork();
    if (pid_ < 0) setup_failed("fork");
    if (pid_ == 0) {
        // The order matters: only a session leader can take a controlling terminal, and it needs
        // one for Ctrl+C to become a signal. The new session also makes the child the leader of
        // the process group that the destructor kills.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(input >= 0 ? input : slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        default_signals();
        if (cwd && chdir(cwd) != 0) _exit(126);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        // _exit, not exit: the child must not run the test process's exit handlers or flush its
        // copied stdio buffers.
        _exit(127);
    }
    if (input >= 0) ::close(input);
    // Started last, as pump() uses the descriptors, the screen and pid_ from its first round.
    pump_thread_ = std::thread([this] { pump(); });
}

PtyScreen::~PtyScreen() {
    bool running;
    {
        std::lock_guard lock(mutex_);
        running = !exit_;
    }
    if (running && pid_ > 0) {
        kill(-pid_, SIGKILL); // the child leads its own process group, with any command
        kill(pid_, SIGKILL);
        // The pump is still running here and does the reaping; stop_ is set only afterwards.
        wait_exit(5000ms);
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (pump_thread_.joinable()) pump_thread_.join();
    // Reached with no exit only if the pump did not reap the child in time. After the join no
    // other thread uses exit_, so it is read without the lock.
    if (!exit_ && pid_ > 0) waitpid(pid_, nullptr, 0);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    vterm_free(vt_);
}

void PtyScreen::feed_locked(std::string_view bytes) {
    // xterm and most terminals ignore a scroll region of fewer than two rows (DECSTBM with
    // top >= bottom); libvterm would take it. The screen here does as those terminals do.
    static const std::regex one_row_region("\x1b\\[([0-9]*);([0-9]+)r");
    // Holds the filtered copy that bytes may point into below, so it has to live until
    // vterm_input_write() returns.
    std::string kept;
    std::size_t from = 0;
    for (auto it = std::cregex_iterator(bytes.data(), bytes.data() + bytes.size(), one_row_region);
         it != std::cregex_iterator(); ++it) {
        const std::cmatch& m = *it;
        // A missing top means row 1: "\x1b[;1r" gives 1 and 1 and is cut out, "\x1b[1;24r" stays.
        int top = m[1].length() ? std::stoi(m[1].str()) : 1, bottom = std::stoi(m[2].str());
        if (top < bottom) continue;
        kept.append(bytes.substr(from, static_cast<std::size_t>(m.position(0)) - from));
        from = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    // from is 0 unless something was cut, even for a cut at the very start, so ordinary output
    // goes through uncopied. With "ab\x1b[3;3rcd" kept gets "ab", from becomes 8, and "cd" is
    // added here.
    if (from > 0) {
        kept.append(bytes.substr(from));
        bytes = kept;
    }
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void PtyScreen::hang_up() {
    std::lock_guard lock(mutex_);
    // Only a request: the pump closes the descriptor itself, so it never closes while the pump is
    // polling or reading it.
    hang_up_ = true;
}

void PtyScreen::pump() {
    auto quiet_since = Clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_ || drained_) return;
            if (hang_up_ && master_ >= 0) {
                ::close(master_);
                master_ = -1;
            }
        }
        pollfd p{master_, POLLIN, 0}; // none once hung up: poll only waits
        // The 10 ms limit is also how soon a stop, a hang-up or the child's end is noticed when no
        // output comes.
        int r = poll(&p, 1, 10);
        if (r > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::string reply;
                {
                    std::lock_guard lock(mutex_);
                    // output_ keeps the bytes as they came, including the scroll regions that
                    // feed_locked() leaves out of the screen.
                    output_.append(buf, static_cast<std::size_t>(n));
                    feed_locked(std::string_view(buf, static_cast<std::size_t>(n)));
                    reply.swap(reply_);
                    if (hold_answers_) {
                        held_ += reply;
                        reply.clear();
                    }
                }
                // Written after the lock is released, because a write to the terminal can block
                // and would then hold up the waiting test.
                if (!reply.empty()) write_all(master_, reply);
                changed_.notify_all();
                quiet_since = Clock::now();
                continue;
            }
        }
        std::lock_guard lock(mutex_);
        // Reached when a poll brought no data. slave_ stays open in this process, so the child's
        // end does not show as an end of file on the master; waitpid tells it, with WNOHANG
        // because the mutex is held.
        if (!exit_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = exit_of(status);
                // The 100 ms count from the exit or from the last output after it, whichever is
                // later: bytes read 60 ms after the exit put drained_ off to at least 160 ms.
                quiet_since = Clock::now();
            }
        } else if (Clock::now() - quiet_since > 100ms) {
            // What the child wrote before it ended has had time to pass through the pty.
            drained_ = true;
            changed_.notify_all();
            return;
        }
    }
}

void PtyScreen::type(std::string_view bytes) {
    write_all(master_, bytes);
}

void PtyScreen::answer_held(std::string_view then_type) {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        bytes.swap(held_);
    }
    // Joined into one buffer, so no other bytes come between the answers and the keys.
    bytes += then_type;
    write_all(master_, bytes);
}

bool PtyScreen::wait_for_cursor_queries(int count, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            int n = 0;
            for (std::size_t at = output_.find("\x1b[6n"); at != std::string::npos;
                 at = output_.find("\x1b[6n", at + 1))
                ++n;
            return n >= count;
        },
        timeout);
}

void PtyScreen::send_signal(int sig) {
    kill(pid_, sig);
}

// pred runs with mutex_ held, and the mutex is not recursive: it must use the members or
// row_text_locked(), never row_text(), contains() or output().
bool PtyScreen::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // Woken by new output, and every few milliseconds for conditions outside the screen.
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pred()) return true;
        // Once drained_ is set no more output can come, so a text that never appeared fails at
        // once instead of using up the timeout.
        if (drained_ || Clock::now() >= deadline) return pred();
        changed_.wait_for(lock, 10ms);
    }
}

bool PtyScreen::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            // Rows are searched one by one with trailing blanks removed: text that wraps onto the
            // next row is not found, and a search text ending in a space matches only if something
            // else follows it on the row.
            for (int row = 1; row <= rows_; ++row)
                if (row_text_locked(row).find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

bool PtyScreen::wait_for_row(int row, const std::function<bool(const std::string&)>& pred,
                             std::chrono::milliseconds timeout) {
    return wait_until([&] { return pred(row_text_locked(row)); }, timeout);
}

std::optional<Exit> PtyScreen::wait_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Waits for drained_ rather than exit_, so the last output is on the screen when this returns;
    // exit_ is set by then.
    changed_.wait_for(lock, timeout, [&] { return drained_; });
    if (!drained_) return std::nullopt;
    return exit_;
}

std::optional<Exit> PtyScreen::answer_exit_prompt(std::string_view key) {
    // The prompt may be missing because the program has already ended; its exit is then returned
    // without further waiting.
    if (!wait_for_text("Hit any key to return to system")) return wait_exit(0ms);
    std::this_thread::sleep_for(400ms); // keys typed during the prompt's pause are dropped
    for (int attempt = 0; attempt < 5; ++attempt) {
        type(key);
        if (auto e = wait_exit(1500ms)) return e;
    }
    return std::nullopt;
}

std::string PtyScreen::row_text_locked(int row) const {
    std::string text;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
        // An empty cell becomes a space, which keeps the text after it in its column.
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        // One cell can hold a base character and its combining marks; the list ends at a zero or
        // at the array's end.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            append_utf8(text, cell.chars[i]);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string PtyScreen::row_text(int row) const {
    std::lock_guard lock(mutex_);
    return row_text_locked(row);
}

std::string PtyScreen::cell_text(int row, int col) const {
    std::lock_guard lock(mutex_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    if (cell.chars[0] == 0) return " ";
    std::string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        append_utf8(text, cell.chars[i]);
    return text;
}

int PtyScreen::colour(int row, int col, bool foreground) const {
    std::lock_guard lock(mutex_);
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    const VTermColor& c = foreground ? cell.fg : cell.bg;
    // Default is a flag kept beside the colour's value, so it is tested before the kind of colour.
    // The result -2 stands for a colour outside the sixteen, such as an RGB one.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (!VTERM_COLOR_IS_INDEXED(&c)) return -2;
    return pc_of_ansi(c.indexed.idx);
}

int PtyScreen::fg(int row, int col) const {
    return colour(row, col, true);
}
int PtyScreen::bg(int row, int col) const {
    return colour(row, col, false);
}

std::string PtyScreen::screen_text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (int row = 1; row <= rows_; ++row) {
        char label[16];
        std::snprintf(label, sizeof label, "%2d|", row);
        text += label + row_text_locked(row) + "\n";
    }
    return text;
}

Pos PtyScreen::cursor() const {
    std::lock_guard lock(mutex_);
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
}

bool PtyScreen::cursor_visible() const {
    std::lock_guard lock(mutex_);
    return cursor_visible_;
}

bool PtyScreen::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (int row = 1; row <= rows_; ++row)
        if (row_text_locked(row).find(text) != std::string::npos) return true;
    return false;
}

std::string PtyScreen::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void PtyScreen::feed(std::string_view bytes) {
    // The pump may be feeding the child's output at the same time. These bytes are not added to
    // output_, and answers to them never reach the child.
    std::lock_guard lock(mutex_);
    feed_locked(bytes);
    reply_.clear();
}

std::string PtyScreen::unread_input() {
    std::string got;
    for (;;) {
        pollfd p{slave_, POLLIN, 0};
        // Ends after 100 ms with nothing to read. The read takes the bytes out of the queue, so a
        // second call does not return them again, and a child still running would compete for
        // them.
        if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) break;
        char buf[256];
        ssize_t n = ::read(slave_, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

termios PtyScreen::settings_now() const {
    termios t{};
    // Asked through the slave side, which this process holds open, so it works after the child has
    // ended too.
    tcgetattr(slave_, &t);
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    // Comparing the whole structs with memcmp would also compare any padding between the fields.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_settings(const termios& t) {
    std::ostringstream s;
    // The flags are in hex; the control characters are cast to int because the stream would print
    // them as characters.
    s << std::hex << "iflag=0x" << t.c_iflag << " oflag=0x" << t.c_oflag << " cflag=0x" << t.c_cflag
      << " lflag=0x" << t.c_lflag << std::dec << " VMIN=" << int(t.c_cc[VMIN])
      << " VTIME=" << int(t.c_cc[VTIME]) << " VINTR=" << int(t.c_cc[VINTR])
      << " ispeed=" << cfgetispeed(&t) << " ospeed=" << cfgetospeed(&t);
    return s.str();
}

} // namespace marloven::testing
