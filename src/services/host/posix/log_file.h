// The run log on a POSIX host: each line appended by one write to a file opened with
// O_APPEND, under an fcntl lock on the whole file that every run takes, so that two runs'
// lines never mix and only one of them renames a full log to FILE.1. The lock is taken on the
// file found at the path; a file that another run renamed away meanwhile is let go and the
// path opened again. The line for a signal that ends the program is kept ready, so that the
// end signals' handlers append it with async-signal-safe calls only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

class PosixLogFiles final : public LogFiles {
  public:
    Result<> append_line(const std::string& path, std::string_view line,
                         std::uint64_t max_bytes) override;
    void set_signal_line(const std::string& path, std::string_view before_signal,
                         std::uint64_t max_bytes) override;
};

// Appends the line set by set_signal_line, naming signal sig, when one is set. For the end
// signals' handlers: async-signal-safe.
void append_signal_line_now(int sig);

} // namespace marloven
