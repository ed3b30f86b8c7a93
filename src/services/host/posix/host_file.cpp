// Opening and reading a file named by a DOS path.
#include "services/host/posix/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/error_numbers.h"
#include "services/host/posix/fd.h"
#include "services/run_error.h"

namespace marloven {

namespace {
constexpr int kWaitSliceMs = 200; // longest wait for a FIFO or device before a break check

class PosixFile final : public HostFile {
  public:
    // waits: a FIFO, pipe or device, whose reads may wait for data without end.
    PosixFile(Fd fd, bool waits) : fd_(std::move(fd)), waits_(waits) {}
    long read(char* buffer, std::size_t size, int& error) override {
        // A slice at a time, so that a Ctrl+C that comes just before the read is seen too.
        if (waits_) {
            pollfd p{fd_.get(), POLLIN, 0};
            int r = ::poll(&p, 1, kWaitSliceMs);
            if (r == 0 || (r < 0 && errno == EINTR)) {
                error = kInterrupted;
                return -1;
            }
        }
        ssize_t n = ::read(fd_.get(), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        error = errno == EINTR ? kInterrupted : read_error_number(errno);
        return -1;
    }

  private:
    Fd fd_;
    bool waits_;
};
} // namespace

std::unique_ptr<HostFile> open_dos_file(const DriveTable& drives, std::string_view dos_name,
                                        int& error) {
    DriveTable::Resolved where = drives.resolve(dos_name);
    if (where.error) {
        error = where.error;
        return nullptr;
    }
    Fd fd(::open(where.host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        error = errno == EINTR ? kInterrupted : open_error_number(errno, where.host_path);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = kPathFileAccessError;
        return nullptr;
    }
    return std::make_unique<PosixFile>(std::move(fd), !S_ISREG(st.st_mode));
}

} // namespace marloven
