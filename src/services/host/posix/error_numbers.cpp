// errno values to the run-time error table.
#include "services/host/posix/error_numbers.h"

#include <sys/stat.h>

#include <cerrno>

#include "services/run_error.h"

namespace marloven {

namespace {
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

} // namespace marloven
