#include "services/host/posix/posix_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "services/host/posix/interpreter.h"
#include "services/host/posix/standard_streams.h"
#include "services/host/posix/write_all.h"
#include "services/run_error.h"

extern char** environ;

namespace marloven {

namespace {

bool colour_wanted() {
    const char* no_colour = getenv("NO_COLOR");
    return !(no_colour && *no_colour);
}

std::string working_directory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

constexpr int kWaitSliceMs = 200; // longest wait for a FIFO or device before a break check

class PosixFile final : public HostFile {
  public:
    // waits: a FIFO, pipe or device, whose reads may wait for data without end.
    PosixFile(int fd, bool waits) : fd_(fd), waits_(waits) {}
    ~PosixFile() override { ::close(fd_); }
    long read(char* buffer, std::size_t size, int& error) override {
        // A slice at a time, so that a Ctrl+C that comes just before the read is seen too.
        if (waits_) {
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, kWaitSliceMs);
            if (r == 0 || (r < 0 && errno == EINTR)) {
                error = kInterrupted;
                return -1;
            }
        }
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        error = errno == EINTR ? kInterrupted : read_error_number(errno);
        return -1;
    }

  private:
    int fd_;
    bool waits_;
};

bool parent_exists(const std::string& host_path) {
    std::size_t slash = host_path.find_last_of('/');
    std::string parent = slash == 0 ? "/" : host_path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int open_error_number(int err, const std::string& host_path) {
    switch (err) {
    case ENOENT: return parent_exists(host_path) ? kFileNotFound : kPathNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EWOULDBLOCK: return kPermissionDenied;
#ifdef ENOMEDIUM
    case ENOMEDIUM: return kDiskNotReady;
#endif
    case EIO: return kDeviceIOError;
    default: return kFileNotFound;
    }
}

int read_error_number(int err) {
    switch (err) {
    case EWOULDBLOCK: return kPermissionDenied;
#ifdef ENOMEDIUM
    case ENOMEDIUM: return kDiskNotReady;
#endif
    case EIO: return kDeviceIOError;
    default: return kPathFileAccessError;
    }
}

PosixHost::PosixHost(int argc, char** argv) {
    open_closed_standard_streams(); // first: before any file takes descriptor 0, 1 or 2
    stdin_console_ = isatty(0) == 1;
    stdout_console_ = isatty(1) == 1;
    for (int i = 1; i < argc; ++i)
        args_.emplace_back(argv[i]);
    drives_ = DriveTable::from_environment(
        [this](std::string_view name) { return environment(name); }, working_directory());
    install_signal_handlers();
    terminal_ = std::make_unique<Terminal>(stdin_console_, stdout_console_, colour_wanted());
}

PosixHost::~PosixHost() {
    flush();
}

void PosixHost::write_stdout(std::string_view bytes) {
    stdout_buffer_.append(bytes);
    if (stdout_buffer_.size() >= 64 * 1024) flush();
}

void PosixHost::flush() {
    terminal_->flush();
    write_all(1, stdout_buffer_); // closed pipe, full disk: the run goes on
    stdout_buffer_.clear();
}

KeyPoll PosixHost::poll_key(std::string& key) {
    if (stdin_console_) return terminal_->poll_key(key) ? KeyPoll::key : KeyPoll::none;
    pollfd p{0, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0) return errno == EINTR ? KeyPoll::none : KeyPoll::end_of_input;
    if (r == 0) return KeyPoll::none;
    if (p.revents & POLLNVAL) return KeyPoll::end_of_input;
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n == 1) {
        key.assign(1, c);
        return KeyPoll::key;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return KeyPoll::none;
    return KeyPoll::end_of_input;
}

void PosixHost::wait_for_key(int timeout_ms) {
    flush();
    if (stdin_console_) {
        terminal_->wait_for_key(timeout_ms);
        return;
    }
    pollfd p{0, POLLIN, 0};
    poll(&p, 1, timeout_ms);
}

bool PosixHost::take_pause_request() {
    // Whatever the terminal has sent since the last look, Ctrl+S among it.
    if (stdin_console_) terminal_->read_pending_keys();
    return terminal_->take_pause_request();
}

void PosixHost::discard_keys() {
    if (stdin_console_) terminal_->discard_keys();
}

LocalTime PosixHost::local_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return {parts.tm_year + 1900,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

void PosixHost::sleep_ms(int ms) {
    flush();
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::optional<std::string> PosixHost::environment(std::string_view name) const {
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
    }
    return std::nullopt;
}

std::unique_ptr<HostFile> PosixHost::open_read(std::string_view dos_name, int& error) {
    DriveTable::Resolved where = drives_.resolve(dos_name);
    if (where.error) {
        error = where.error;
        return nullptr;
    }
    int fd = ::open(where.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno == EINTR ? kInterrupted : open_error_number(errno, where.host_path);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = kPathFileAccessError;
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd, !S_ISREG(st.st_mode));
}

CommandOutcome PosixHost::run_command(std::string_view text) {
    flush();
    std::optional<std::string> comspec = environment("COMSPEC");
    if (!comspec) return {0, run_builtin_command(text, drives_, break_signal_pending)};

    // COMSPEC runs with "/C" and the text, in the current drive's current directory, with
    // a copy of the environment; never through a shell. A pipe carries an exec failure back.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {kOutOfMemory, 0};
    std::string program = *comspec, command(text), dir = drives_.current_host_directory();
    pid_t pid;
    {
        // An end signal from here on finds the command noted, to pass itself on to.
        TerminalSignalsHeld held;
        pid = fork();
        if (pid == 0) sigprocmask(SIG_SETMASK, &held.mask_before(), nullptr);
        if (pid > 0) set_running_command(pid);
    }
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return {errno == ENOMEM || errno == EAGAIN ? kOutOfMemory : kIllegalFunctionCall, 0};
    }
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int err = 0;
        if (chdir(dir.c_str()) != 0) {
            err = errno;
        } else {
            char* args[] = {program.data(), const_cast<char*>("/C"), command.data(), nullptr};
            execve(program.c_str(), args, environ);
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Waits without reaping, so that the noted command is never a number already reused.
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        TerminalSignalsHeld held;
        set_running_command(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof err))
        return {err == ENOMEM || err == E2BIG ? kOutOfMemory : kIllegalFunctionCall, 0};
    if (WIFEXITED(status)) return {0, WEXITSTATUS(status)};
    return {0, 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
}

} // namespace marloven
