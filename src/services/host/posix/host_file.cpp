// Opening and reading a file named by a DOS path.
#include "services/host/posix/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/error_numbers.h"
#include "services/host/posix/fd.h"
#include "services/run_error.h"

namespace marloven {

namespace {
class PosixFile final : public HostFile {
  public:
    explicit PosixFile(Fd fd) : fd_(std::move(fd)) {}
    long read(char* buffer, std::size_t size, int& error) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            error = read_error_number(errno);
            return -1;
        }
    }

  private:
    Fd fd_;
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
        error = open_error_number(errno, where.host_path);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = kPathFileAccessError;
        return nullptr;
    }
    return std::make_unique<PosixFile>(std::move(fd));
}

} // namespace marloven
