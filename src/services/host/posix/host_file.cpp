// Opening and reading a file named by a DOS path.
#include "services/host/posix/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/error_numbers.h"
#include "services/host/posix/fd.h"

namespace marloven {

namespace {
class PosixFile final : public HostFile {
  public:
    explicit PosixFile(Fd fd) : fd_(std::move(fd)) {}
    HostResult<std::size_t> read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return HostError{read_error_number(errno)};
        }
    }

  private:
    Fd fd_;
};
} // namespace

HostResult<std::unique_ptr<HostFile>> open_dos_file(const DriveTable& drives,
                                                    std::string_view dos_name) {
    HostResult<DriveTable::Resolved> where = drives.resolve(dos_name);
    if (where.failed()) return HostError{where.error};
    const std::string& path = where.value.host_path;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return HostError{open_error_number(errno, path)};
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return HostError{kPathFileAccessError};
    return std::unique_ptr<HostFile>(std::make_unique<PosixFile>(std::move(fd)));
}

} // namespace marloven
