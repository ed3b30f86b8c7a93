// The two ends of a copy: the source, opened and checked before and after its data are read
// (a source whose status moved meanwhile fails the copy), and the file that a copy to a
// target replaces; both found through held directories (held_path.h), their links followed
// only by the rule that keeps another user's links from sending a copy elsewhere; and what
// the copy takes of them, the source's permission bits and times and an existing target's
// owner and group.
#pragma once

#include <sys/stat.h>

#include <string>

#include "services/host/posix/builtin/held_path.h"
#include "services/host/posix/builtin/interpreter.h"
#include "services/host/posix/fd.h"
#include "services/result.h"

namespace marloven {

// Opens the source into in and reads its status into st. A source named on its own may be
// a FIFO or a device, read to its end (opening a FIFO waits for a writer; Ctrl+C ends that
// wait); a listed one (a file of a directory or pattern) must be a regular file, which is
// told on the open descriptor before anything is read, so that a file swapped for a FIFO or a
// device neither hangs the copy nor fills the disk.
Result<> open_checked_source(const std::string& path, HeldDirectories& dirs, bool listed,
                             CancelCheck cancelled, Fd& in, struct stat& st);
// Fails when the source's status moved while it was read: then the copy may hold a mixture.
Result<> source_unchanged(int fd, const struct stat& before);

// The file that a copy to a target replaces or makes: the target, or where its links lead.
using WriteTarget = HeldName;
// Where a copy of the source (its status: source) to target is written, or why it must not be.
// keep_out: a directory that the target's links must not lead into (or null).
Result<WriteTarget> write_target(const std::string& target, const struct stat& source,
                                 HeldDirectories& dirs, const struct stat* keep_out = nullptr);

// Gives the copy open as fd (its status as it was made: made) the source's permission bits
// and times (without keep_times: the copy's own, the time it was made), and where it replaces
// a file, that file's owner and group as far as the program may. What the copy has already
// is not set again.
Result<> take_status(int fd, const struct stat& source, const WriteTarget& where,
                     const struct stat& made, bool keep_times = true);

} // namespace marloven
