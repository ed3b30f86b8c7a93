// Polling standard input one byte at a time.
#include "services/host/posix/redirected_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace marloven {

// The poll with no timeout keeps the read from blocking. A closed pipe also polls as ready: its
// remaining bytes are read first, then a read of 0 bytes gives end_of_input.
KeyPoll poll_redirected_key(std::string& key) {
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

// The result is not needed, as the next poll_redirected_key finds out what happened.
void wait_for_redirected_input(int timeout_ms) {
    pollfd p{0, POLLIN, 0};
    poll(&p, 1, timeout_ms);
}

} // namespace marloven
