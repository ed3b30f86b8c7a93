// File descriptors: Fd, the one owner of a descriptor (move-only, closed when it goes), and
// write_all, which writes a whole byte string to a descriptor, going on after EINTR and
// partial writes. A write that fails is given up silently: output never stops a run. No
// descriptor (-1): nothing is written. write_all is async-signal-safe, so the signal
// handlers use it too.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace marloven {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// False (errno set) when a write failed before all was written.
inline bool write_all(int fd, std::string_view bytes) {
    while (fd >= 0 && !bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd >= 0 || bytes.empty();
}

} // namespace marloven
