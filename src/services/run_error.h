// The three ways a run can stop early, as exceptions caught once by the entry point:
// a failed service (run-time error report), a user break, and the normal end raised
// from deep inside a service (end of redirected input during poll_key).
#pragma once

#include <cstdint>
#include <string>

namespace marloven {

// Error numbers of the run-time error table.
enum ErrorNumber : int {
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

// A place in the program's source: the file and line of a step.
struct Place {
    const char* file;
    unsigned line;
    static constexpr Place here(const char* file = __builtin_FILE(),
                                unsigned line = __builtin_LINE()) {
        return {file, line};
    }
};

// A failed service. Carries the error number and the place of the failing step.
struct RunError {
    int number;
    Place where;
};

[[noreturn]] inline void fail(int number, Place where = Place::here()) {
    throw RunError{number, where};
}

// The user asked for a break (Ctrl+C).
struct BreakRequest {};

// The run ends normally from wherever it stands (end_program, end of redirected input).
struct ProgramEnd {};

// The message of an error number; "Unprintable error" for a number without one.
const char* error_message(int number);

// The failing step's place as "XXXX:XXXX": a number for the source file, then its line.
std::string location_text(const Place& where);

} // namespace marloven
