// A tree copy whose target is its source or lies inside it would copy into itself without
// end. Windows' xcopy refuses such a copy before it writes anything ("Cannot perform a cyclic
// copy", exit status 4); the host tells it before starting the interpreter, so that the
// refusal does not hang on the xcopy that happens to be installed.
#pragma once

#include <string>
#include <string_view>

#include "services/host/posix/builtin/tree_command.h"

namespace marloven {

inline constexpr std::string_view kCyclicCopyMessage = "Cannot perform a cyclic copy";
inline constexpr int kCyclicCopyStatus = 4; // xcopy's status for a copy it could not begin

// Whether the full path `path` names the directory `dir` (a full path too) or lies inside it,
// the names compared as Windows compares them, ignoring letter case.
bool path_within(std::u16string_view dir, std::u16string_view path);

// A name as a full path (GetFullPathNameW: the current directory of its drive for a relative
// one) with links and junctions on the part that exists resolved.
std::u16string resolved_path(std::u16string_view name);

// Whether the tree copy writes into the directory it reads: the source directory (the one
// that holds the files, for a pattern or a file) against the target (the current directory
// when none is named).
bool copies_into_itself(const TreeCommand& tree);

} // namespace marloven
