// The run log on Windows: each line appended by one WriteFile to a file opened for appending
// only, under a lock on the whole file (LockFileEx) that every run takes, so that two runs'
// lines never mix and only one of them renames a full log to FILE.1. A file that another run
// renamed away between the open and the lock is let go and the path opened again. The line for
// the console's close, a logoff or a shutdown is kept for the console control handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

class Win32LogFiles final : public LogFiles {
  public:
    Result<> append_line(const std::string& path, std::string_view line,
                         std::uint64_t max_bytes) override;
    void set_signal_line(const std::string& path, std::string_view before_signal,
                         std::uint64_t max_bytes) override;
};

// Appends the line set by set_signal_line, naming the event that ends the program, when one
// is set. For the console control handler's thread.
void append_signal_line_now(const char* event);

} // namespace marloven
