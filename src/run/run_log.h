// The run log, when the environment variable MARLOVEN_LOG names a file (a host path; the
// every-day examples use ~/marloven/marloven.log): plain lines, each ending in a line feed and
// beginning with the local date and time ("2026-12-24 07:30:00"), appended by the host as
// whole lines (LogFiles):
//   start drive=D: dir=D:\SAVE version=1.0.0
//   Copied SOURCE to TARGET files=3 bytes=12000     (the counts when the built-in copy ran)
//   Failed SOURCE to TARGET files=0 bytes=0 reason=WHY
//   note SOURCE: 2 subdirectories not copied: work, old
//   end status=1 jobs=2 copied=1 failed=1 how=normal   (or break, error N MESSAGE, signal NAME)
// A log past kLogRotateBytes is renamed to FILE.1 (an older FILE.1 goes) and begun anew.
// Without the variable (or with it empty) nothing is written. No byte of a line acts on a
// terminal or breaks the line: control bytes are written as "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

inline constexpr std::uint64_t kLogRotateBytes = 1024 * 1024;

class RunLog {
  public:
    explicit RunLog(Host& host);

    bool on() const { return !path_.empty(); }
    // The run proper begins (not --help or --check): from here on the run leaves an end line.
    void begin() { begun_ = true; }
    // The start line: the working drive's current directory ("D:\SAVE").
    void start(std::string_view directory);
    // One copy job's line, and a line for each of its notes.
    void job(bool copied, std::string_view source, std::string_view target,
             const CommandReport& report);
    // The end line; how: "normal", "break", "error 53 ..." (a start line first if the run
    // ended before it had one).
    void end(int status, std::string_view how, std::string_view start_directory);
    // Why an append failed (the first failure), empty while all went through.
    const std::string& failure() const { return failure_; }

  private:
    void append(std::string_view text);
    // The end line a signal would leave now.
    void arm_signal_line();

    Host& host_;
    std::string path_;
    bool begun_ = false, started_ = false;
    int jobs_ = 0, copied_ = 0, failed_ = 0;
    std::string failure_;
};

} // namespace marloven
