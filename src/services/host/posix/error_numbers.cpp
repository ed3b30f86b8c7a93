// errno values to the run-time error table.
#include "services/host/posix/error_numbers.h"

#include <cerrno>

#include "services/host/posix/drives.h"

namespace marloven {

namespace {
// This looks at the disk after the open has failed, so it tells the state at that later moment.
bool parent_exists(const std::string& host_path) {
    return is_directory(parent_directory(host_path));
}
} // namespace

ErrorNumber open_error_number(int err, const std::string& host_path) {
    switch (err) {
    // For "/d/x", a missing "/d" gives kPathNotFound, and an existing "/d" gives kFileNotFound.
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

// Unlisted errors become kPathFileAccessError here, not kFileNotFound as for an open, because a
// file being read has already been found.
ErrorNumber read_error_number(int err) {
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
