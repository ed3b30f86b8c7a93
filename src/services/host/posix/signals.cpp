// The signal handlers and the flags they set.
#include "services/host/posix/signals.h"

#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "services/host/posix/log_file.h"
#include "services/host/posix/temporary_files.h"
#include "services/host/posix/tty.h"

namespace marloven {

namespace {
volatile sig_atomic_t g_break = 0;
// Set whenever a break or a key may have come; the break check looks closer only then.
AttentionFlag g_attention{1};
// Set when the program resumes after Ctrl+Z: the shell has written on the screen meanwhile.
volatile sig_atomic_t g_resumed = 0;
// The command that runs now (0: none), for the end signals to pass on.
volatile sig_atomic_t g_command = 0;

// Every signal whose default action ends the process.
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
// The signals whose handling this program has changed, for a command to start at defaults.
sigset_t g_handled;

// Not ignored and not taken by anyone else.
bool at_default(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == SIG_DFL;
}

void handle(int sig, const struct sigaction& sa) {
    if (sigaction(sig, &sa, nullptr) == 0) sigaddset(&g_handled, sig);
}

// A signal ignored at start (nohup, "&" in a script) stays ignored.
void handle_unless_taken(int sig, const struct sigaction& sa) {
    if (at_default(sig)) handle(sig, sa);
}

void on_break(int) {
    g_break = 1;
    g_attention = 1;
}

void on_input(int) {
    g_attention = 1;
}

// Passes the signal on to a running command and gives it a moment to end, so that it does
// not go on alone after the program.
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
    tty::give_back();
    end_command(sig);
    remove_temporary_files_now();
    append_signal_line_now(sig);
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
    sa.sa_mask = g_terminal_signals;
    sigaction(SIGTSTP, &sa, nullptr);
    tty::take(held.settings, held.screen); // in the background (bg): once in the foreground
    g_resumed = 1;
    g_attention = 1;
    errno = saved_errno;
}

// Continued (fg, bg, or by kill for a stopped job): the terminal is taken again only once the
// program is in the foreground.
void on_continue(int) {
    int saved_errno = errno;
    tty::take_deferred();
    g_attention = 1;
    errno = saved_errno;
}
} // namespace

void install_signal_handlers() {
    sigemptyset(&g_terminal_signals);
    sigemptyset(&g_handled);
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
    handle_unless_taken(SIGINT, sa); // no SA_RESTART: a wait ends at once
    // One end at a time: the other end signals wait while a handler runs, and none of them
    // comes in the middle of the stop either.
    sa.sa_mask = g_terminal_signals;
    sa.sa_handler = on_end_signal;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGTSTP && sigismember(&g_terminal_signals, sig) == 1) handle(sig, sa);
    sa.sa_handler = on_stop;
    handle_unless_taken(SIGTSTP, sa);
    sa.sa_handler = on_continue;
    handle(SIGCONT, sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_input;
    handle(SIGIO, sa);
    sa.sa_handler = SIG_IGN;
    handle_unless_taken(SIGPIPE, sa);
}

void default_signals_for_command() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&g_handled, sig) == 1) signal(sig, SIG_DFL);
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

void set_running_command(pid_t pid) {
    g_command = pid;
}

bool take_resumed_signal() {
    if (!g_resumed) return false;
    g_resumed = 0;
    return true;
}

TerminalSignalsHeld::TerminalSignalsHeld() {
    sigprocmask(SIG_BLOCK, &g_terminal_signals, &saved_);
}

TerminalSignalsHeld::~TerminalSignalsHeld() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

} // namespace marloven
