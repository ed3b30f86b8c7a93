// The terminal device's settings and the state its signal handlers share.
#include "services/host/posix/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "services/host/posix/fd.h"

namespace marloven::tty {

namespace {
constexpr sig_atomic_t kScreenTaken = 1, kScreenLent = 2;

// What a signal handler needs to give the terminal back, and to take it again after Ctrl+Z.
struct TtyState {
    int fd = -1;
    bool have_saved = false;
    termios saved{};
    termios raw{};
    volatile sig_atomic_t taken = 0; // our settings are in force
    int saved_flags = -1;            // file status flags before O_ASYNC was added
    // kScreenTaken: cursor hidden and print area set; kScreenLent: the cursor shown for a
    // command, the print area perhaps still set.
    volatile sig_atomic_t screen_taken = 0;
    // What take() was asked for while the program was in the background.
    volatile sig_atomic_t deferred_settings = 0, deferred_screen = 0;
    char take_seq[48] = {};
    char restore_seq[48] = {};
};
TtyState g_tty;
Fd g_opened; // /dev/tty when this program opened it

void copy_sequence(char (&to)[48], std::string_view from) {
    std::size_t n = from.size() < sizeof to - 1 ? from.size() : sizeof to - 1;
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

void settings_back() {
    tcsetattr(g_tty.fd, TCSADRAIN, &g_tty.saved);
    if (g_tty.saved_flags >= 0) fcntl(g_tty.fd, F_SETFL, g_tty.saved_flags);
}
} // namespace

void open(bool keyboard, bool screen) {
    if (keyboard) {
        g_tty.fd = 0;
    } else if (screen) {
        g_opened.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        g_tty.fd = g_opened.get();
    }
    if (g_tty.fd >= 0 && tcgetattr(g_tty.fd, &g_tty.saved) == 0) {
        g_tty.have_saved = true;
        g_tty.raw = g_tty.saved;
        g_tty.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // A Ctrl+C must not throw away what the terminal has sent (the answer to a cursor
        // query, keys typed ahead) nor output not yet shown: the break itself decides.
        g_tty.raw.c_lflag |= NOFLSH;
        // Carriage return to line end stays as the user has it: keys typed ahead wait in the
        // terminal's queue for the next program, and an Enter among them must be its line end.
        g_tty.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | INLCR);
        g_tty.raw.c_cc[VMIN] = 1;
        g_tty.raw.c_cc[VTIME] = 0;
        if (keyboard && fcntl(g_tty.fd, F_SETOWN, getpid()) == 0)
            g_tty.saved_flags = fcntl(g_tty.fd, F_GETFL);
        take(true, false);
    }
}

void close() {
    g_opened.reset();
    g_tty.fd = -1;
    g_tty.have_saved = false;
    g_tty.saved_flags = -1;
}

int fd() {
    return g_tty.fd;
}

ScreenSize size() {
    ScreenSize s;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 1) {
        s.cols = ws.ws_col;
        s.rows = ws.ws_row;
    }
    return s;
}

void set_screen_sequences(std::string_view take_screen, std::string_view give_back_screen) {
    copy_sequence(g_tty.take_seq, take_screen);
    copy_sequence(g_tty.restore_seq, give_back_screen);
}

Held held() {
    return {g_tty.taken != 0, g_tty.screen_taken == kScreenTaken};
}

// The terminal's foreground is this program's process group (or there is no job control).
// Async-signal-safe: tcgetpgrp and getpgrp only.
bool in_foreground() {
    if (g_tty.fd < 0) return true;
    pid_t group = tcgetpgrp(g_tty.fd);
    return group < 0 || group == getpgrp();
}

void take(bool settings, bool screen) {
    // Changing the terminal from the background would stop the program (SIGTTOU), here
    // perhaps inside a handler with the end signals held, where nothing could end it.
    if (!in_foreground()) {
        if (settings) g_tty.deferred_settings = 1;
        if (screen) g_tty.deferred_screen = 1;
        return;
    }
    if (settings && g_tty.have_saved) {
        // Marked first: an end signal from here on gives the settings back.
        g_tty.taken = 1;
        tcsetattr(g_tty.fd, TCSADRAIN, &g_tty.raw);
        // Keys announce themselves with SIGIO, so that the break check sees Ctrl+S at once
        // without reading the terminal at every step.
        if (g_tty.saved_flags >= 0) fcntl(g_tty.fd, F_SETFL, g_tty.saved_flags | O_ASYNC);
    }
    if (screen) {
        g_tty.screen_taken = kScreenTaken;
        write_all(1, g_tty.take_seq);
    }
}

// Async-signal-safe: only write, fcntl and tcsetattr.
void give_back() {
    if (g_tty.screen_taken) write_all(1, g_tty.restore_seq);
    if (g_tty.taken && g_tty.have_saved) settings_back();
}

void take_deferred() {
    if (!(g_tty.deferred_settings || g_tty.deferred_screen) || !in_foreground()) return;
    const bool settings = g_tty.deferred_settings, screen = g_tty.deferred_screen;
    g_tty.deferred_settings = 0;
    g_tty.deferred_screen = 0;
    take(settings, screen);
}

void forget_taken() {
    g_tty.taken = 0;
    g_tty.screen_taken = 0;
    g_tty.deferred_settings = 0;
    g_tty.deferred_screen = 0;
}

void lend(bool settings) {
    if (g_tty.screen_taken) g_tty.screen_taken = kScreenLent;
    if (!settings) return;
    if (g_tty.taken && g_tty.have_saved) settings_back();
    g_tty.taken = 0;
}

long read_some(char* buffer, std::size_t size, int timeout_ms, long& waiting) {
    waiting = 0;
    if (g_tty.fd < 0) return 0;
    pollfd p{g_tty.fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? kInterruptedRead : 0;
    if (r == 0) return 0;
    // A hung-up terminal reports POLLHUP (or POLLERR) at once, and a read of it gives 0 or
    // EIO: waiting on it again would return at once, for ever.
    if (!(p.revents & POLLIN))
        return p.revents & (POLLHUP | POLLERR | POLLNVAL) ? kTerminalGone : 0;
    waiting = queued();
    ssize_t n = ::read(g_tty.fd, buffer, size);
    if (n > 0) return static_cast<long>(n);
    if (n == 0 || errno == EIO) return kTerminalGone;
    return errno == EINTR ? kInterruptedRead : 0;
}

bool give_back_input(std::string_view bytes) {
    if (g_tty.fd < 0 || bytes.empty()) return bytes.empty();
#ifdef TIOCSTI
    // Put back with echo off, so that they are not shown twice; the user's settings then.
    termios quiet = g_tty.saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (g_tty.have_saved) tcsetattr(g_tty.fd, TCSADRAIN, &quiet);
    bool all = true;
    for (char c : bytes)
        all = all && ioctl(g_tty.fd, TIOCSTI, &c) == 0;
    if (g_tty.have_saved) tcsetattr(g_tty.fd, TCSADRAIN, &g_tty.saved);
    return all;
#else
    return false;
#endif
}

long queued() {
    int n = 0;
    if (g_tty.fd < 0 || ioctl(g_tty.fd, FIONREAD, &n) != 0) return -1;
    return n;
}

} // namespace marloven::tty
