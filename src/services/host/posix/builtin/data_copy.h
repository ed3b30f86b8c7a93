// Moving a copy's bytes: from a regular file range by range (its holes kept as holes, by
// copy_file_range where the kernel has it, else through a buffer), from a stream (a FIFO, a
// device) to its end, or from any source to nowhere. Ctrl+C is looked at between chunks, and
// the written data are handed to the disk as they come (writeback), so that the flush at the
// end has little left to do.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include "services/host/posix/builtin/interpreter.h"
#include "services/result.h"

namespace marloven {

// A file size limit must fail the write (EFBIG) rather than end the program by SIGXFSZ: the
// signal is ignored while one of these lives. Held around a command's copies as well as each
// copy's data, so that a thousand copies change the signal's handling once.
class FileSizeSignalIgnored {
  public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

  private:
    struct sigaction saved_ {};
};

// Writes the data of the source open as in (its status: source) into out, telling meter
// (when there is one) of each step.
Result<> copy_data(int in, int out, const struct stat& source, CancelCheck cancelled,
                   CopyMeter* meter);
// copy_data for a thread that leaves the signal's handling alone: another one holds
// FileSizeSignalIgnored for it.
Result<> copy_data_held(int in, int out, const struct stat& source, CancelCheck cancelled,
                        CopyMeter* meter);

// The DOS end-of-file mark of a text: a text read in ASCII mode ends before its first one, a
// text written in ASCII mode ends with one.
inline constexpr char kEndOfText = '\x1a';

// Appends the data of the source open as in (its status: source) to out at offset at, which
// moves past them: all of them, or with text up to the first end-of-file mark; meter as for
// copy_data.
Result<> append_data(int in, int out, const struct stat& source, off_t& at, bool text,
                     CancelCheck cancelled, CopyMeter* meter);
// Whether the data of copy from offset at are those of the source open as in (read as
// append_data reads it); at moves past them.
Result<bool> same_data(int in, int copy, const struct stat& source, off_t& at, bool text,
                       CancelCheck cancelled);

// Starts writing what is left of a large copy of size bytes to the disk; a small one waits
// for the flush.
void write_back_rest(int out, off_t size);

} // namespace marloven
