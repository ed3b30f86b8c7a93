// The run-time error table: every error number the program reports, and its message. The
// host layer gives its failures as these numbers; the run-time error report prints the
// message.
#pragma once

namespace marloven {

enum ErrorNumber : int {
    kNoError = 0,
    kIllegalFunctionCall = 5,
    kOutOfMemory = 7,
    kOutOfStringSpace = 14,
    kDeviceTimeout = 24,
    kDeviceFault = 25,
    kFileNotFound = 53,
    kFileAlreadyOpen = 55,
    kDeviceIOError = 57,
    kInputPastEnd = 62,
    kBadFileName = 64,
    kTooManyFiles = 67,
    kDeviceUnavailable = 68,
    kPermissionDenied = 70,
    kDiskNotReady = 71,
    kDiskMediaError = 72,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

struct ErrorEntry {
    ErrorNumber number;
    const char* message;
};

inline constexpr ErrorEntry kErrorTable[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOutOfMemory, "Out of memory"},
    {kOutOfStringSpace, "Out of string space"},
    {kDeviceTimeout, "Device timeout"},
    {kDeviceFault, "Device fault"},
    {kFileNotFound, "File not found"},
    {kFileAlreadyOpen, "File already open"},
    {kDeviceIOError, "Device I/O error"},
    {kInputPastEnd, "Input past end of file"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

// The message of an error number; "Unprintable error" for a number without one.
constexpr const char* error_message(int number) {
    for (const ErrorEntry& e : kErrorTable)
        if (e.number == number) return e.message;
    return "Unprintable error";
}

} // namespace marloven
