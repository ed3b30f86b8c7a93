// The copy of a directory with everything below it ("copy NOTES E:\NOTES /S"): the matching
// files of the source directory and of every subdirectory go to the same places below the
// target directory, which is made when it is not there, as is each subdirectory that gets a
// file (each one, with /E). The source operand is a directory (all its files), a pattern
// ("NOTES\*.TXT": the matching files of every directory) or a file (that name in every
// directory).
//
// Each file keeps every promise of file_copy.h (a temporary file beside the target, flushed
// and renamed; the source's mode and times, the target's owner), in batches as a plain
// copy's are. The walk holds one chunk of names per level (directory_files.h), so its memory
// stays bounded for any depth and width. A link to a directory is descended only when the
// link rule lets it be followed (held_path.h); one that leads back to a directory being
// copied, or to one that holds its own copy, is a loop: reported, never followed. A file
// that fails is reported and the rest of the tree is copied; the command then fails. A
// target inside the source is refused before anything is written. A target that is a link
// is not written through: in a tree it could send two sources to one file.
#pragma once

#include <optional>
#include <string>

#include "services/host/posix/builtin/interpreter.h"
#include "services/host/posix/builtin/tree_command.h"
#include "services/host/posix/drives.h"

namespace marloven {

// Returns 0 when the whole tree was copied, else 1.
int run_tree_copy(const std::string& source_operand,
                  const std::optional<std::string>& target_operand, TreeOptions options,
                  const DriveTable& drives, CancelCheck cancelled, const CommandStreams& streams);

} // namespace marloven
