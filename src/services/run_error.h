// The three ways a run can stop early, as exceptions caught once by the entry point:
// a failed service (run-time error report), a user break, and the normal end raised
// from deep inside a service (end of redirected input during poll_key).
#pragma once

#include <cstdint>
#include <string>

#include "services/error_table.h"

namespace marloven {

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
    ErrorNumber number;
    Place where;
};

[[noreturn]] inline void fail(ErrorNumber number, Place where = Place::here()) {
    throw RunError{number, where};
}

// The user asked for a break (Ctrl+C).
struct BreakRequest {};

// The run ends normally from wherever it stands (end_program, end of redirected input).
struct ProgramEnd {};

// The failing step's place as "XXXX:XXXX": a number for the source file, then its line.
std::string location_text(const Place& where);

} // namespace marloven
