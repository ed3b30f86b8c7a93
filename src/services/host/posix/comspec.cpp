// fork and execve for COMSPEC, with a pipe that carries an exec failure back.
#include "services/host/posix/comspec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "services/host/posix/builtin/interpreter.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/signals.h"

extern char** environ;

namespace marloven {

Result<int> run_comspec(const std::string& comspec, std::string_view text,
                        const std::string& directory, ProgressWatch* watch) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Failure::error(kOutOfMemory, errno, "making a pipe");
    Fd report_in(report[0]), report_out(report[1]);
    std::string program = comspec, command(text), dir = directory;
    pid_t pid;
    {
        // An end signal from here on finds the command noted, to pass itself on to.
        TerminalSignalsHeld held;
        pid = fork();
        if (pid == 0) {
            // The parent's handlers must not run in the child (removing the run's temporary
            // files, say): defaults first, then the signals held come in.
            default_signals_for_command();
            sigprocmask(SIG_SETMASK, &held.mask_before(), nullptr);
        }
        if (pid > 0) set_running_command(pid);
    }
    if (pid < 0)
        return Failure::error(errno == ENOMEM || errno == EAGAIN ? kOutOfMemory
                                                                 : kIllegalFunctionCall,
                              errno, "starting " + program);
    if (pid == 0) {
        int err = 0;
        if (chdir(dir.c_str()) != 0) {
            err = errno;
        } else {
            char* args[] = {program.data(), const_cast<char*>("/C"), command.data(), nullptr};
            execve(program.c_str(), args, environ);
            err = errno;
        }
        ssize_t ignored = ::write(report_out.get(), &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    report_out.reset();
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report_in.get(), &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    report_in.reset();
    // Waits without reaping, so that the noted command is never a number already reused.
    siginfo_t ended{};
    if (watch) {
        // Looked at again after a step that grows from a millisecond to a tenth of a second:
        // a short command is seen to end at once, a long one costs ten wake-ups a second.
        long step_ms = 1;
        for (;;) {
            ended.si_pid = 0;
            const int r =
                waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT | WNOHANG);
            if (r == 0 && ended.si_pid != 0) break;
            if (r < 0 && errno != EINTR) break;
            watch->progressed(CommandProgress{});
            const timespec step{0, step_ms * 1000 * 1000};
            nanosleep(&step, nullptr);
            step_ms = std::min(step_ms * 2, 100L);
        }
    } else {
        while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
    }
    {
        TerminalSignalsHeld held;
        set_running_command(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof err))
        return Failure::error(err == ENOMEM || err == E2BIG ? kOutOfMemory : kIllegalFunctionCall,
                              err, "starting " + program);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<int> PosixCommands::run_command(std::string_view text) {
    terminal_.flush();
    report_ = {};
    if (!comspec_) {
        CommandTally tally;
        CopyMeter meter(watch_);
        CommandStreams streams;
        streams.tally = &tally;
        streams.meter = watch_ ? &meter : nullptr;
        streams.kept = &kept_;
        const int status = run_builtin_command(text, drives_, break_signal_pending, streams);
        report_.counted = true;
        report_.files = tally.files;
        report_.bytes = tally.bytes;
        report_.reason = status == 0 ? std::string() : tally.first_complaint;
        report_.notes = std::move(tally.notes);
        report_.wrote_to_terminal = tally.wrote;
        return status;
    }
    Result<int> status = run_comspec(*comspec_, text, drives_.current_host_directory(), watch_);
    if (status.ok() && status.value() != 0)
        report_.reason = "the command ended with exit status " + std::to_string(status.value());
    return status;
}

} // namespace marloven
