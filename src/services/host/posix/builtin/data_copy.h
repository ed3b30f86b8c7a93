// Moving a copy's bytes: from a regular file range by range (its holes kept as holes, by
// copy_file_range where the kernel has it, else through a buffer), from a stream (a FIFO, a
// device) to its end, or from any source to nowhere. Ctrl+C is looked at between chunks, and
// the written data are handed to the disk as they come (writeback), so that the flush at the
// end has little left to do.
#pragma once

#include <sys/stat.h>

#include "services/host/posix/builtin/interpreter.h"
#include "services/result.h"

namespace marloven {

// Writes the data of the source open as in (its status: source) into out, telling meter
// (when there is one) of each step.
Result<> copy_data(int in, int out, const struct stat& source, CancelCheck cancelled,
                   CopyMeter* meter);

// Starts writing what is left of a large copy of size bytes to the disk; a small one waits
// for the flush.
void write_back_rest(int out, off_t size);

} // namespace marloven
