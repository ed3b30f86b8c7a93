// The signal handlers and the flags they set.
#include "services/host/posix/signals.h"

#include <cerrno>

#include "services/host/posix/tty.h"

namespace marloven {

namespace {
volatile sig_atomic_t g_break = 0;
// Set whenever a break or a key may have come; the break check looks closer only then.
AttentionFlag g_attention{1};
// Set when the program resumes after Ctrl+Z: the shell has written on the screen meanwhile.
volatile sig_atomic_t g_resumed = 0;

void on_break(int) {
    g_break = 1;
    g_attention = 1;
}

void on_input(int) {
    g_attention = 1;
}

void on_end_signal(int sig) {
    tty::give_back();
    signal(sig, SIG_DFL);
    raise(sig); // delivered when the handler returns: the program ends by that signal
}

void on_stop(int) {
    int saved_errno = errno;
    tty::Held held = tty::held();
    tty::give_back();
    tty::forget_taken();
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
    tty::take(held.settings, held.screen);
    g_resumed = 1;
    g_attention = 1;
    errno = saved_errno;
}
} // namespace

void install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_break;
    sigaction(SIGINT, &sa, nullptr); // no SA_RESTART: a wait ends at once
    sa.sa_handler = on_end_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on_input;
    sigaction(SIGIO, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

AttentionFlag* attention_flag() {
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

bool take_resumed_signal() {
    if (!g_resumed) return false;
    g_resumed = 0;
    return true;
}

TerminalSignalsHeld::TerminalSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTSTP, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

TerminalSignalsHeld::~TerminalSignalsHeld() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

} // namespace marloven
