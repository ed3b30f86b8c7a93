/*
 * Starts the program under test in a child process with its own session, and collects what it
 * prints and how it ends. Arguments, environment and input are prepared in the parent; the child
 * then sets up its descriptors and calls execve, while a thread in the parent reads both output
 * pipes. That thread sets drained_, which wait polls before it joins the thread and reaps the
 * child, so the collected text may be read only after wait has returned.
 */
#include "support/posix/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef MARLOVEN_BINARY
#error "MARLOVEN_BINARY must name the program under test"
#endif

namespace marloven::testing {

namespace {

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
    // The test's own variables go in last and win over the entries above: a TZ given here replaces
    // UTC.
    for (const auto& [name, value] : o.env)
        env[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// A pipe holding the given bytes, its write end closed: the child reads them, then the end.
int input_pipe(const std::string& bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) setup_failed("pipe");
    // The whole input is written before there is a child to read it, so a write beyond the pipe's
    // capacity (64 KiB by default on Linux) would block here for good.
    if (bytes.size() > 60000) throw std::runtime_error("input bytes must fit in a pipe");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) setup_failed("write input");
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    return fds[0];
}

} // namespace

void setup_failed(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string describe(const Exit& e) {
    if (e.exited) return "exit status " + std::to_string(e.code);
    if (e.signaled) return std::string("signal ") + strsignal(e.signal);
    return "no exit";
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

// SIGKILL (9) gives 137; the empty Exit that wait returns after a timeout gives -1.
int exit_status(const Exit& e) {
    if (e.exited) return e.code;
    if (e.signaled) return 128 + e.signal;
    return -1;
}

const char* program_of_this_build() {
    return MARLOVEN_BINARY;
}

// The pointer arrays are filled only after both string vectors are complete: a later push_back
// could move the strings and leave argv or envp pointing at freed memory. The pointers refer to
// this object's own strings, so it must still exist when execve is called.
ExecArgs::ExecArgs(const RunOptions& o, bool terminal) {
    storage_args = o.wrapper;
    storage_args.push_back(o.program.empty() ? program_of_this_build() : o.program);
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

// Ignored signals and the blocked mask survive execve, so a runner that ignores SIGPIPE would
// otherwise pass that on to the program.
void default_signals() {
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int open_input(const RunOptions& o) {
    if (o.input == Input::bytes) return input_pipe(o.input_bytes);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) setup_failed("open /dev/null");
    return fd;
}

ProgramRun::ProgramRun(const RunOptions& o, Output output) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) setup_failed("pipe");
    ExecArgs exec(o, false);
    int input = open_input(o);
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
    pid_ = fork();
    if (pid_ < 0) setup_failed("fork");
    if (pid_ == 0) {
        // The new session also makes the child the leader of a process group numbered like its
        // pid, which wait needs for kill(-pid_).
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
        default_signals();
        if (cwd && chdir(cwd) != 0) _exit(126);
        if (o.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
        // Returns only on failure. _exit, unlike exit, skips the atexit handlers and stdio buffers
        // copied from the parent. 127 marks a failed exec, 126 a failed step before it.
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    ::close(input);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's copies of the write ends must be closed by now, or the reads would never see
    // the end of the pipes.
    drain_thread_ = std::thread([this, out, err] { drain(out[0], err[0]); });
}

void ProgramRun::drain(int out_fd, int err_fd) {
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips a negative descriptor and reports no events for it, so a finished stream
        // keeps its slot without waking the loop.
        pollfd p[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    ::close(out_fd);
    ::close(err_fd);
    drained_ = true;
}

bool ProgramRun::running() {
    int st = 0;
    if (!reaped_ && waitpid(pid_, &st, WNOHANG) == pid_ && (WIFEXITED(st) || WIFSIGNALED(st)))
        ended(st);
    return !reaped_;
}

Exit ProgramRun::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool killed = false;
    // This waits for the end of the output, not of the process: a command the program left running
    // can hold the pipes open and keep the loop going.
    while (!drained_) {
        if (Clock::now() >= deadline) {
            kill(-pid_, SIGKILL); // with any command it started
            // Covers a child that has not reached setsid yet and so has no group of its own.
            kill(pid_, SIGKILL);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (drain_thread_.joinable()) drain_thread_.join();
    while (!reaped_) {
        int st = 0;
        if (waitpid(pid_, &st, 0) == pid_) {
            if (WIFEXITED(st) || WIFSIGNALED(st)) ended(st);
        } else if (errno != EINTR) {
            break;
        }
    }
    return killed ? Exit{} : exit_of(status_);
}

// Destroying a joinable thread would call std::terminate, so a run that was not waited for is
// finished here.
ProgramRun::~ProgramRun() {
    if (!reaped_ || drain_thread_.joinable()) wait(0ms);
}

PlainResult run_plain(const RunOptions& options, std::chrono::milliseconds timeout, Output output) {
    ProgramRun run(options, output);
    PlainResult result;
    result.exit = run.wait(timeout);
    result.out = run.out();
    result.err = run.err();
    return result;
}

} // namespace marloven::testing
