// Opening and reading a file named by a DOS path.
#include "services/host/posix/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/error_numbers.h"
#include "services/host/posix/fd.h"

namespace marloven {

namespace {
constexpr int kWaitSliceMs = 200; // longest wait for a FIFO or device before a break check

class PosixFile final : public HostFile {
  public:
    // waits: a FIFO, pipe or device, whose reads may wait for data without end.
    PosixFile(Fd fd, bool waits) : fd_(std::move(fd)), waits_(waits) {}
    HostResult<std::size_t> read(char* buffer, std::size_t size) override {
        // A slice at a time, so that a Ctrl+C that comes just before the read is seen too.
        if (waits_) {
            pollfd p{fd_.get(), POLLIN, 0};
            int r = ::poll(&p, 1, kWaitSliceMs);
            if (r == 0 || (r < 0 && errno == EINTR)) return HostError{kInterrupted};
        }
        ssize_t n = ::read(fd_.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        return HostError{errno == EINTR ? kInterrupted : read_error_number(errno)};
    }

  private:
    Fd fd_;
    bool waits_;
};
} // namespace

HostResult<std::unique_ptr<HostFile>> open_dos_file(const DriveTable& drives,
                                                    std::string_view dos_name) {
    HostResult<DriveTable::Resolved> where = drives.resolve(dos_name);
    if (where.failed()) return HostError{where.error};
    const std::string& path = where.value.host_path;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return HostError{errno == EINTR ? kInterrupted : open_error_number(errno, path)};
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return HostError{kPathFileAccessError};
    return std::unique_ptr<HostFile>(
        std::make_unique<PosixFile>(std::move(fd), !S_ISREG(st.st_mode)));
}

} // namespace marloven
