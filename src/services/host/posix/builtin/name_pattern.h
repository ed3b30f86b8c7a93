// Wildcard patterns in the last component of a copy source, as DOS users write them: "*"
// stands for any run of characters, "?" for exactly one, and letters match without regard to
// case (utf8_name.h). A pattern that is not valid UTF-8 is tried again in its code page 437
// reading, as the names of a path are. A pattern ending in ".*" also takes a name without
// that extension, so "*.*" takes every name and "MONTH.*" takes "MONTH".
#pragma once

#include <string_view>

namespace marloven {

bool has_wildcard(std::string_view text);

bool matches_pattern(std::string_view pattern, std::string_view name);

} // namespace marloven
