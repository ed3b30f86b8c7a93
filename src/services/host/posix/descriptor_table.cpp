#include "services/host/posix/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace marloven {

void grow_descriptor_table() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = kMostDescriptors;
    if (limit.rlim_max != RLIM_INFINITY) wanted = std::min(wanted, limit.rlim_max);
    // A descriptor can be made only below the soft limit: raised for the moment if lower.
    const bool raise = limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted;
    if (raise) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) wanted = limit.rlim_cur;
    }
    // The table grows to hold the highest descriptor made: one made as high as wanted, and
    // closed at once.
    if (wanted >= 2) {
        const int any = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (any >= 0) {
            const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(wanted - 1));
            if (high >= 0) ::close(high);
            ::close(any);
        }
    }
    if (raise) ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace marloven
