#include "services/host/posix/log_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <cstring>

namespace marloven {

namespace {
constexpr std::size_t kLongestLine = 2048;

// Appends data (one whole line) to the file at path, as the header says. Gives 0 or the
// errno of the step that failed. Async-signal-safe: no allocation, system calls only.
int append_whole(const char* path, const char* data, std::size_t size, std::uint64_t max_bytes) {
    for (int tries = 0; tries < 16; ++tries) {
        int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return errno;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        while (::fcntl(fd, F_SETLKW, &whole) != 0)
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd);
                return error;
            }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        // Renamed away by another run between the open and the lock: the path again.
        if (::stat(path, &named) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        const auto had = static_cast<std::uint64_t>(held.st_size);
        if (max_bytes != 0 && had > 0 && had + size > max_bytes) {
            char rotated[PATH_MAX + 3];
            const std::size_t length = std::strlen(path);
            if (length + 3 > sizeof rotated) {
                ::close(fd);
                return ENAMETOOLONG;
            }
            // path and ".1", its terminating zero included.
            std::memcpy(rotated, path, length + 1);
            std::memcpy(rotated + length, ".1", 3);
            const int renamed = ::rename(path, rotated);
            const int error = errno;
            ::close(fd);
            if (renamed != 0) return error;
            continue; // a new file at the path
        }
        const ssize_t written = ::write(fd, data, size);
        int error = written < 0 ? errno : 0;
        if (written >= 0 && static_cast<std::size_t>(written) != size) {
            // A part of a line (a full disk): taken back, so that the log holds whole lines.
            error = ENOSPC;
            (void)!::ftruncate(fd, held.st_size);
        }
        if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
        return error;
    }
    return EBUSY;
}

// The names of the signals that end the program (signals.h), as the shell's kill -l says them.
const char* signal_name(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGPIPE: return "SIGPIPE";
    case SIGINT: return "SIGINT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "a signal";
    }
}

// The line a signal leaves, ready for the handler: two copies, the one in use named by an
// atomic index, so that the handler never reads one half written.
struct SignalLine {
    char path[PATH_MAX];
    char text[kLongestLine];
    std::uint64_t max_bytes;
    long utc_offset; // seconds east of UTC when it was set
};
SignalLine g_signal_lines[2];
std::atomic<int> g_signal_line{-1};

void put_number(char*& at, long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += digits;
}

// "YYYY-MM-DD HH:MM:SS" of the time now, shifted by offset, computed without the C library's
// time zone code (which is not async-signal-safe).
void put_time_now(char*& at, long offset) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + offset;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    put_number(at, static_cast<long>(year), 4);
    *at++ = '-';
    put_number(at, static_cast<long>(month), 2);
    *at++ = '-';
    put_number(at, static_cast<long>(day), 2);
    *at++ = ' ';
    put_number(at, static_cast<long>(seconds / 3600), 2);
    *at++ = ':';
    put_number(at, static_cast<long>(seconds / 60 % 60), 2);
    *at++ = ':';
    put_number(at, static_cast<long>(seconds % 60), 2);
}
} // namespace

Result<> PosixLogFiles::append_line(const std::string& path, std::string_view line,
                                    std::uint64_t max_bytes) {
    std::string whole(line);
    whole += '\n';
    const int error = append_whole(path.c_str(), whole.data(), whole.size(), max_bytes);
    if (error != 0)
        return Failure::error(kDeviceIOError, error, path + ": " + std::strerror(error));
    return {};
}

void PosixLogFiles::set_signal_line(const std::string& path, std::string_view before_signal,
                                    std::uint64_t max_bytes) {
    if (path.empty() || path.size() >= PATH_MAX) {
        g_signal_line = -1;
        return;
    }
    const int next = g_signal_line.load() == 0 ? 1 : 0;
    SignalLine& line = g_signal_lines[next];
    std::memcpy(line.path, path.c_str(), path.size() + 1);
    const std::size_t size = std::min(before_signal.size(), sizeof line.text - 64);
    std::memcpy(line.text, before_signal.data(), size);
    line.text[size] = 0;
    line.max_bytes = max_bytes;
    const time_t now = ::time(nullptr);
    tm parts{};
    ::localtime_r(&now, &parts);
    line.utc_offset = parts.tm_gmtoff;
    g_signal_line = next;
}

void append_signal_line_now(int sig) {
    const int which = g_signal_line.load();
    if (which < 0) return;
    const SignalLine& line = g_signal_lines[which];
    char text[kLongestLine + 32];
    char* at = text;
    put_time_now(at, line.utc_offset);
    *at++ = ' ';
    const std::size_t size = std::strlen(line.text);
    std::memcpy(at, line.text, size);
    at += size;
    const char* name = signal_name(sig);
    const std::size_t name_size = std::strlen(name);
    std::memcpy(at, name, name_size);
    at += name_size;
    *at++ = '\n';
    append_whole(line.path, text, static_cast<std::size_t>(at - text), line.max_bytes);
}

} // namespace marloven
