// Writes a whole byte string to a file descriptor, going on after EINTR and partial writes.
// A write that fails is given up silently: output never stops a run. No descriptor (-1):
// nothing is written. Async-signal-safe, so the signal handlers use it too.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace marloven {

inline void write_all(int fd, std::string_view bytes) {
    while (fd >= 0 && !bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace marloven
