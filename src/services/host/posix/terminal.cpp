#include "services/host/posix/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/host/posix/cp437.h"
#include "services/host/posix/temporary_files.h"
#include "services/host/posix/write_all.h"

namespace marloven {

namespace {

// What a signal handler needs to give the terminal back, and to take it again after Ctrl+Z.
struct TtyState {
    int fd = -1;
    bool own_fd = false;
    bool have_saved = false;
    termios saved{};
    termios raw{};
    volatile sig_atomic_t taken = 0;        // our settings are in force
    int saved_flags = -1;                   // file status flags before O_ASYNC was added
    volatile sig_atomic_t screen_taken = 0; // cursor hidden and print area set
    char take_seq[48] = {};
    char restore_seq[48] = {};
};
TtyState g_tty;
volatile sig_atomic_t g_break = 0;
// Set whenever a break or a key may have come; the break check looks closer only then.
volatile sig_atomic_t g_attention = 1;
// Set when the program resumes after Ctrl+Z: the shell has written on the screen meanwhile.
volatile sig_atomic_t g_resumed = 0;

// The command that runs now (0: none), for the end signals to pass on.
volatile sig_atomic_t g_command = 0;

// Every signal whose default action ends the process. A signal ignored at start (nohup)
// stays ignored, and one that a runtime such as a sanitizer has taken keeps its handler.
constexpr int kEndSignals[] = {
    SIGTERM,   SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ,   SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS,  SIGILL,    SIGFPE,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
// The end signals handled here, and Ctrl+Z: the signals whose handlers touch the terminal.
sigset_t g_terminal_signals;

bool at_default(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == SIG_DFL;
}

// Async-signal-safe: only write, fcntl and tcsetattr.
void give_back() {
    if (g_tty.screen_taken) write_all(1, g_tty.restore_seq);
    if (g_tty.taken && g_tty.have_saved) {
        tcsetattr(g_tty.fd, TCSADRAIN, &g_tty.saved);
        if (g_tty.saved_flags >= 0) fcntl(g_tty.fd, F_SETFL, g_tty.saved_flags);
    }
}

void take_again(bool settings, bool screen) {
    if (settings && g_tty.have_saved) {
        tcsetattr(g_tty.fd, TCSADRAIN, &g_tty.raw);
        // Keys announce themselves with SIGIO, so that the break check sees Ctrl+S at once
        // without reading the terminal at every step.
        if (g_tty.saved_flags >= 0) fcntl(g_tty.fd, F_SETFL, g_tty.saved_flags | O_ASYNC);
        g_tty.taken = 1;
    }
    if (screen) {
        write_all(1, g_tty.take_seq);
        g_tty.screen_taken = 1;
    }
}

void on_break(int) {
    g_break = 1;
    g_attention = 1;
}

void on_input(int) {
    g_attention = 1;
}

// Passes the signal on to a running command and gives it a moment to end, so that it does
// not go on alone after the program. Async-signal-safe.
void end_command(int sig) {
    pid_t pid = static_cast<pid_t>(g_command);
    if (pid <= 0) return;
    kill(pid, sig);
    for (int waited_ms = 0; waited_ms < 2000; waited_ms += 10) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        const timespec step{0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

void on_end_signal(int sig) {
    give_back();
    end_command(sig);
    remove_temporary_files_now();
    signal(sig, SIG_DFL);
    raise(sig); // delivered when the handler returns: the program ends by that signal
}

void on_stop(int) {
    int saved_errno = errno;
    bool settings = g_tty.taken, screen = g_tty.screen_taken;
    give_back();
    g_tty.taken = 0;
    g_tty.screen_taken = 0;
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    take_again(settings, screen);
    g_resumed = 1;
    g_attention = 1;
    errno = saved_errno;
}

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

} // namespace

TerminalSignalsHeld::TerminalSignalsHeld() {
    sigprocmask(SIG_BLOCK, &g_terminal_signals, &saved_);
}

TerminalSignalsHeld::~TerminalSignalsHeld() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void set_running_command(pid_t pid) {
    g_command = pid;
}

void install_signal_handlers() {
    sigemptyset(&g_terminal_signals);
    sigaddset(&g_terminal_signals, SIGTSTP);
    for (int sig : kEndSignals)
        if (at_default(sig)) sigaddset(&g_terminal_signals, sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (at_default(sig)) sigaddset(&g_terminal_signals, sig);
#endif
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_break;
    sigaction(SIGINT, &sa, nullptr); // no SA_RESTART: a wait ends at once
    // One end at a time: the other end signals wait while a handler runs.
    sa.sa_mask = g_terminal_signals;
    sa.sa_handler = on_end_signal;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGTSTP && sigismember(&g_terminal_signals, sig) == 1)
            sigaction(sig, &sa, nullptr);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on_input;
    sigaction(SIGIO, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

volatile sig_atomic_t* attention_flag() {
    return &g_attention;
}

bool take_break_signal() {
    if (!g_break) return false;
    // Read and clear with SIGINT held, so that a second Ctrl+C in between is not lost.
    sigset_t set, saved;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, &saved);
    bool b = g_break != 0;
    g_break = 0;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return b;
}

bool break_signal_pending() {
    return g_break != 0;
}

Terminal::Terminal(bool stdin_console, bool stdout_console, bool colour)
    : keyboard_(stdin_console), screen_(stdout_console), colour_(colour) {
    if (stdin_console) {
        g_tty.fd = 0;
    } else if (stdout_console) {
        g_tty.fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        g_tty.own_fd = g_tty.fd >= 0;
    }
    if (g_tty.fd >= 0 && tcgetattr(g_tty.fd, &g_tty.saved) == 0) {
        g_tty.have_saved = true;
        g_tty.raw = g_tty.saved;
        g_tty.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        g_tty.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        g_tty.raw.c_cc[VMIN] = 1;
        g_tty.raw.c_cc[VTIME] = 0;
        if (keyboard_ && fcntl(g_tty.fd, F_SETOWN, getpid()) == 0)
            g_tty.saved_flags = fcntl(g_tty.fd, F_GETFL);
        take_again(true, false);
    }
    if (screen_) {
        winsize ws{};
        if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 1) {
            size_.cols = ws.ws_col;
            size_.rows = ws.ws_row;
        }
    }
    std::snprintf(g_tty.restore_seq, sizeof g_tty.restore_seq,
                  "%s\x1b"
                  "7\x1b[r\x1b"
                  "8\x1b[?25h",
                  colour_ ? "\x1b[0m" : "");
}

Terminal::~Terminal() {
    restore();
    if (g_tty.own_fd) ::close(g_tty.fd);
    g_tty.fd = -1;
    g_tty.own_fd = false;
    g_tty.have_saved = false;
    g_tty.saved_flags = -1;
}

void Terminal::set_print_area(int bottom_row) {
    if (!screen_) return;
    // Setting a scroll region sends the cursor home: save and restore it around that.
    std::snprintf(g_tty.take_seq, sizeof g_tty.take_seq,
                  "\x1b[?25l\x1b"
                  "7\x1b[1;%dr\x1b"
                  "8",
                  bottom_row);
    flush();
    TerminalSignalsHeld held;
    take_again(false, true);
}

void Terminal::set_attr(std::uint8_t attr) {
    if (!colour_ || term_attr_ == attr) return;
    int fg = attr & 15, bg = (attr >> 4) & 7;
    char seq[32];
    std::snprintf(seq, sizeof seq, "\x1b[0;%s%d;%dm", (attr & 128) ? "5;" : "",
                  (fg < 8 ? 30 : 90) + kAnsi[fg & 7], 40 + kAnsi[bg]);
    out_ += seq;
    term_attr_ = attr;
}

void Terminal::move_to(int row, int col) {
    if (term_row_ == row && term_col_ == col) return;
    char seq[24];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    out_ += seq;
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
    out_ += "\x1b"
            "D"; // index: at the bottom margin the print area scrolls up
}

void Terminal::clear_print_area(std::uint8_t attr) {
    set_attr(attr);
    for (int row = 1; row < size_.rows; ++row) {
        move_to(row, 1);
        out_ += "\x1b[2K";
    }
}

void Terminal::place_cursor(int row, int col) {
    move_to(row, col);
}

void Terminal::bell() {
    out_ += '\a';
}

void Terminal::flush() {
    if (out_.empty()) return;
    write_all(1, out_);
    out_.clear();
}

void Terminal::read_available(int timeout_ms) {
    if (g_tty.fd < 0) return;
    for (;;) {
        pollfd p{g_tty.fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) break;
        char buf[256];
        ssize_t n = ::read(g_tty.fd, buf, sizeof buf);
        if (n <= 0) break;
        if (keyboard_) keys_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        // An escape sequence split across reads: give its rest a moment to arrive.
        timeout_ms = keys_.has_pending() ? 30 : 0;
    }
    keys_.flush_pending();
    if (keys_.pause_pending()) g_attention = 1;
}

CellPos Terminal::query_cursor() {
    CellPos fallback{size_.rows, 1};
    if (!screen_ || g_tty.fd < 0) return fallback;
    flush();
    write_all(1, "\x1b[6n");
    std::string got;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // Look for ESC [ row ; col R; whatever else came is typed-ahead keys.
        std::size_t esc = got.find("\x1b[");
        while (esc != std::string::npos) {
            int row = 0, col = 0;
            std::size_t i = esc + 2;
            while (i < got.size() && got[i] >= '0' && got[i] <= '9')
                row = row * 10 + (got[i++] - '0');
            if (i < got.size() && got[i] == ';') {
                ++i;
                std::size_t digits = i;
                while (i < got.size() && got[i] >= '0' && got[i] <= '9')
                    col = col * 10 + (got[i++] - '0');
                if (i < got.size() && got[i] == 'R' && i > digits && row > 0) {
                    if (keyboard_) {
                        keys_.feed(std::string_view(got).substr(0, esc));
                        keys_.feed(std::string_view(got).substr(i + 1));
                    }
                    term_row_ = row;
                    term_col_ = col;
                    return {row, col};
                }
            }
            esc = got.find("\x1b[", esc + 1);
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= 200) break;
        pollfd p{g_tty.fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(200 - elapsed));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = ::read(g_tty.fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    if (keyboard_) keys_.feed(got);
    term_row_ = term_col_ = 0;
    return fallback;
}

bool Terminal::poll_key(std::string& key) {
    if (!keyboard_) return false;
    if (keys_.empty()) read_available(0);
    if (keys_.empty()) return false;
    key = keys_.take();
    return true;
}

void Terminal::wait_for_key(int timeout_ms) {
    if (!keyboard_ || !keys_.empty()) return;
    read_available(timeout_ms);
}

void Terminal::discard_keys() {
    read_available(0);
    keys_.clear();
}

void Terminal::release(bool settings) {
    flush();
    TerminalSignalsHeld held;
    if (screen_ && g_tty.screen_taken) {
        write_all(1, colour_ ? "\x1b[0m\x1b[?25h" : "\x1b[?25h");
        term_attr_ = -1;
    }
    if (!settings) return;
    if (g_tty.taken && g_tty.have_saved) {
        tcsetattr(g_tty.fd, TCSADRAIN, &g_tty.saved);
        if (g_tty.saved_flags >= 0) fcntl(g_tty.fd, F_SETFL, g_tty.saved_flags);
    }
    g_tty.taken = 0;
}

void Terminal::reclaim() {
    TerminalSignalsHeld held;
    // The command may have reset the scroll region or the colours: set everything again.
    take_again(true, screen_ && g_tty.screen_taken);
    term_row_ = term_col_ = 0;
    term_attr_ = -1;
}

bool Terminal::take_resumed() {
    if (!g_resumed) return false;
    g_resumed = 0;
    term_row_ = term_col_ = 0;
    term_attr_ = -1;
    return true;
}

void Terminal::restore() {
    flush();
    TerminalSignalsHeld held;
    give_back();
    g_tty.taken = 0;
    g_tty.screen_taken = 0;
}

} // namespace marloven
