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
#include <sstream>
#include <stdexcept>

#ifndef MARLOVEN_BINARY
#error "MARLOVEN_BINARY must name the program under test"
#endif

namespace e2e {

namespace {

constexpr const char* kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

[[noreturn]] void fail_setup(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The child's environment: fixed basics, the fake clock, then the test's own variables.
std::vector<std::string> environment_of(const RunOptions& o, bool terminal) {
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", "/tmp"},
        {"TZ", "UTC"},
        {"LC_ALL", "C"},
        {"LD_PRELOAD", kFaketimeLibrary},
        {"FAKETIME", o.faketime},
        {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
    };
    if (terminal) env["TERM"] = "xterm";
    // A sanitizer build's settings reach the program under test too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = getenv(name)) env[name] = value;
    for (const auto& [name, value] : o.env)
        env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// argv and envp for execve, built before fork so that the child only calls async-safe code.
struct ExecArgs {
    std::vector<std::string> storage_args, storage_env;
    std::vector<char*> argv, envp;
    ExecArgs(const RunOptions& o, bool terminal) {
        storage_args = o.wrapper;
        storage_args.push_back(o.program.empty() ? MARLOVEN_BINARY : o.program);
        for (const auto& a : o.args)
            storage_args.push_back(a);
        storage_env = environment_of(o, terminal);
        for (auto& a : storage_args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : storage_env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// A pipe holding the given bytes, its write end closed: the child reads them, then the end.
int input_pipe(const std::string& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail_setup("pipe");
    if (bytes.size() > 60000) throw std::runtime_error("input bytes must fit in a pipe");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) fail_setup("write input");
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    return fds[0];
}

int open_input(const RunOptions& o) {
    if (o.input == Input::bytes) return input_pipe(o.input_bytes);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_setup("open /dev/null");
    return fd;
}

Exit exit_of(int status) {
    Exit e;
    if (WIFEXITED(status)) {
        e.exited = true;
        e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signaled = true;
        e.signal = WTERMSIG(status);
    }
    return e;
}

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ANSI colour index (0-7 normal, 8-15 bright) to the PC colour number.
int pc_of_ansi(int ansi) {
    constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // ANSI black, red, green, yellow, ...
    if (ansi < 0 || ansi > 15) return -2;
    return (ansi & 8) + kPc[ansi & 7];
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

std::string describe(const Exit& e) {
    if (e.exited) return "exit status " + std::to_string(e.code);
    if (e.signaled) return std::string("signal ") + strsignal(e.signal);
    return "no exit";
}

// libvterm's callbacks into the screen's state (called with the mutex held).
struct VTermCallbacks {
    static void output(const char* s, size_t len, void* user) {
        static_cast<PtyScreen*>(user)->reply_.append(s, len);
    }
    static int termprop(VTermProp prop, VTermValue* val, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<PtyScreen*>(user)->cursor_visible_ = val->boolean != 0;
        return 1;
    }
};

PtyScreen::PtyScreen(const PtyOptions& o) : rows_(o.rows), cols_(o.cols) {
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
    reply_.clear();

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(cols_);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) fail_setup("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (tcgetattr(slave_, &start_settings_) != 0) fail_setup("tcgetattr");

    ExecArgs exec(o, true);
    int input = o.input == Input::terminal ? -1 : open_input(o);
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
    pid_ = fork();
    if (pid_ < 0) fail_setup("fork");
    if (pid_ == 0) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(input >= 0 ? input : slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        signal(SIGPIPE, SIG_DFL);
        if (cwd && chdir(cwd) != 0) _exit(126);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    if (input >= 0) ::close(input);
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
        wait_exit(5000ms);
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (pump_thread_.joinable()) pump_thread_.join();
    if (!exit_ && pid_ > 0) waitpid(pid_, nullptr, 0);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    vterm_free(vt_);
}

void PtyScreen::feed_locked(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void PtyScreen::pump() {
    auto quiet_since = Clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_ || drained_) return;
        }
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, 10);
        if (r > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::string reply;
                {
                    std::lock_guard lock(mutex_);
                    output_.append(buf, static_cast<std::size_t>(n));
                    feed_locked(std::string_view(buf, static_cast<std::size_t>(n)));
                    reply.swap(reply_);
                }
                if (!reply.empty()) write_all(master_, reply);
                changed_.notify_all();
                quiet_since = Clock::now();
                continue;
            }
        }
        std::lock_guard lock(mutex_);
        if (!exit_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = exit_of(status);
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

void PtyScreen::send_signal(int sig) {
    kill(pid_, sig);
}

bool PtyScreen::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    // Woken by new output, and every few milliseconds for conditions outside the screen.
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pred()) return true;
        if (drained_ || Clock::now() >= deadline) return pred();
        changed_.wait_for(lock, 10ms);
    }
}

bool PtyScreen::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
            for (int row = 1; row <= rows_; ++row)
                if (row_text_locked(row).find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

std::optional<Exit> PtyScreen::wait_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return drained_; });
    if (!drained_) return std::nullopt;
    return exit_;
}

std::optional<Exit> PtyScreen::answer_exit_prompt(std::string_view key) {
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
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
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
    std::lock_guard lock(mutex_);
    feed_locked(bytes);
    reply_.clear();
}

termios PtyScreen::settings_now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

PlainResult run_plain(const RunOptions& o, std::chrono::milliseconds timeout, Output output) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail_setup("pipe");
    ExecArgs exec(o, false);
    int input = open_input(o);
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
    pid_t pid = fork();
    if (pid < 0) fail_setup("fork");
    if (pid == 0) {
        setsid(); // no controlling terminal: nothing reaches the test runner's terminal
        dup2(input, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (output == Output::dev_full) {
            int full = ::open("/dev/full", O_WRONLY);
            if (full < 0) _exit(126);
            dup2(full, 1);
        } else if (output == Output::closed_pipe) {
            int gone[2];
            if (pipe(gone) != 0) _exit(126);
            ::close(gone[0]); // nobody will ever read: every write fails with EPIPE
            dup2(gone[1], 1);
        }
        signal(SIGPIPE, SIG_DFL);
        if (cwd && chdir(cwd) != 0) _exit(126);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    ::close(input);
    ::close(out[1]);
    ::close(err[1]);
    PlainResult result;
    const auto deadline = Clock::now() + timeout;
    bool out_open = true, err_open = true, killed = false;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit = killed ? Exit{} : exit_of(status);
    return result;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_settings(const termios& t) {
    std::ostringstream s;
    s << std::hex << "iflag=0x" << t.c_iflag << " oflag=0x" << t.c_oflag << " cflag=0x" << t.c_cflag
      << " lflag=0x" << t.c_lflag << std::dec << " VMIN=" << int(t.c_cc[VMIN])
      << " VTIME=" << int(t.c_cc[VTIME]) << " VINTR=" << int(t.c_cc[VINTR])
      << " ispeed=" << cfgetispeed(&t) << " ospeed=" << cfgetospeed(&t);
    return s.str();
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/marloven-e2e-XXXXXX";
    if (!mkdtemp(templ.data())) fail_setup("mkdtemp");
    // The resolved path, so that it compares equal with what getcwd reports in the child.
    path_ = std::filesystem::canonical(templ).string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::at(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

std::string TempDir::write_file(std::string_view relative, std::string_view bytes) const {
    std::string path = at(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempDir::make_dir(std::string_view relative) const {
    std::string path = at(relative);
    std::filesystem::create_directories(path);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace e2e
