// The built-in DOS copy command: "copy [switches] SOURCE [TARGET]" as copy_syntax.h reads it.
// The source is a file, a directory (its regular files, not recursive) or a pattern with "*"
// and "?" in its last component; the target is omitted (the current directory), a directory,
// a path ending in a separator (a directory that must exist), a file name, which takes one
// source only, or NUL (in any directory: the null device). Operands are DOS paths on the
// host. Each file is copied safely (file_copy.h), binary unless /A asks for ASCII mode, read
// back and compared with /V; /Y and /-Y change nothing (nothing is ever asked). Standard
// output gets the count of files copied, standard error one line per failure.
#pragma once

#include <string>
#include <vector>

#include "services/host/posix/builtin/interpreter.h"
#include "services/host/posix/drives.h"

namespace marloven {

// Returns 0 when every matched file was copied, else 1.
int run_copy_command(const std::vector<std::string>& raw_words, const DriveTable& drives,
                     CancelCheck cancelled, const CommandStreams& streams);

} // namespace marloven
