// Wildcard patterns in the last component of a copy source, by the DOS rules: "*" stands for
// any run of characters, "?" for one, and letters match without regard to case
// (utf8_name.h). A pattern that is not valid UTF-8 is tried again in its code page 437
// reading, as the names of a path are. The "?"s that end the name or the extension part of
// a pattern may also match nothing (after the first of the part): "A?.TXT" takes "A.TXT",
// "FILE????.DAT" takes "FILE1.DAT". A pattern ending in ".*", or in "." and "?"s only, also
// takes a name without that extension, so "*.*" and "????????.???" take every 8.3 name and
// "MONTH.*" takes "MONTH"; one ending in "." takes only names without one ("*.", "A*.").
#pragma once

#include <string>
#include <string_view>

namespace marloven {

bool has_wildcard(std::string_view text);

bool matches_pattern(std::string_view pattern, std::string_view name);

// The name a wildcard target makes of a source's (UTF-8) name by the DOS rule, the name part
// (before the last dot) and the extension part each on their own: a "?" takes the source's
// character at its place, or nothing where the source's part is shorter; a "*" takes the rest
// of the source's part (what follows it in the pattern's part is ignored); any other
// character stays. A pattern without a dot is applied to the whole name; an empty extension
// makes a name without one.
std::string name_from_pattern(std::string_view pattern, std::string_view name);

} // namespace marloven
