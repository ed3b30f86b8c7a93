// GetLastError values to the run-time error table.
#include "services/host/win32/error_numbers.h"

#include <windows.h>

namespace marloven {

namespace {

// Errors of the disk itself, the same for opening, reading and selecting a drive.
ErrorNumber disk_error_number(DWORD e, ErrorNumber otherwise) {
    switch (e) {
    case ERROR_NOT_READY: return kDiskNotReady;             // 21: no medium
    case ERROR_WRITE_PROTECT: return kPermissionDenied;     // 19
    case ERROR_SHARING_VIOLATION: return kPermissionDenied; // 32
    case ERROR_LOCK_VIOLATION: return kPermissionDenied;    // 33
    case ERROR_INVALID_DRIVE: return kDeviceUnavailable;    // 15: a drive the system does not know
    case ERROR_BAD_UNIT: return kDeviceUnavailable;         // 20
    case ERROR_DEV_NOT_EXIST: return kDeviceUnavailable;    // 55
    case ERROR_NOT_DOS_DISK: return kDiskMediaError;        // 26: a medium of an unknown kind
    case ERROR_UNRECOGNIZED_MEDIA: return kDiskMediaError;  // 1785
    case ERROR_UNRECOGNIZED_VOLUME: return kDiskMediaError; // 1005
    case ERROR_WRITE_FAULT: return kDeviceFault;            // 29
    case ERROR_CRC: return kDeviceIOError;                  // 23
    case ERROR_SEEK: return kDeviceIOError;                 // 25
    case ERROR_SECTOR_NOT_FOUND: return kDeviceIOError;     // 27
    case ERROR_READ_FAULT: return kDeviceIOError;           // 30
    case ERROR_GEN_FAILURE: return kDeviceIOError;          // 31
    case ERROR_IO_DEVICE: return kDeviceIOError;            // 1117
    case ERROR_SEM_TIMEOUT: return kDeviceTimeout;          // 121
    case ERROR_NOT_ENOUGH_MEMORY: return kOutOfMemory;      // 8
    case ERROR_OUTOFMEMORY: return kOutOfMemory;            // 14
    default: return otherwise;
    }
}

} // namespace

ErrorNumber open_error_number(unsigned long system_error) {
    switch (system_error) {
    case ERROR_FILE_NOT_FOUND: return kFileNotFound; // 2
    case ERROR_PATH_NOT_FOUND: return kPathNotFound; // 3
    case ERROR_TOO_MANY_OPEN_FILES:
        return kTooManyFiles; // 4
    // A directory opened for reading, or a file the access rules refuse: the POSIX
    // build's EISDIR and EACCES. A file that another program holds is a sharing or lock
    // violation instead (70).
    case ERROR_ACCESS_DENIED: return kPathFileAccessError;    // 5
    case ERROR_INVALID_NAME: return kBadFileName;             // 123
    case ERROR_FILENAME_EXCED_RANGE: return kBadFileName;     // 206
    case ERROR_BAD_PATHNAME: return kPathNotFound;            // 161
    case ERROR_DIRECTORY: return kPathNotFound;               // 267
    case ERROR_BAD_NETPATH: return kPathNotFound;             // 53
    case ERROR_BAD_NET_NAME: return kPathNotFound;            // 67
    case ERROR_CANT_ACCESS_FILE: return kPathFileAccessError; // 1920
    default: return disk_error_number(system_error, kFileNotFound);
    }
}

ErrorNumber read_error_number(unsigned long system_error) {
    switch (system_error) {
    case ERROR_ACCESS_DENIED: return kPermissionDenied; // 5
    default: return disk_error_number(system_error, kPathFileAccessError);
    }
}

ErrorNumber drive_error_number(unsigned long system_error) {
    return disk_error_number(system_error, kDeviceUnavailable);
}

ErrorNumber start_error_number(unsigned long system_error) {
    switch (system_error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: return kOutOfMemory;
    default: return kIllegalFunctionCall;
    }
}

} // namespace marloven
