// Wildcard patterns in the last component of a copy source, as DOS users write them: "*"
// stands for any run of characters, "?" for exactly one, and letters match without regard to
// ASCII case. A pattern ending in ".*" also takes a name without that extension, so "*.*"
// takes every name and "MONTH.*" takes "MONTH".
#pragma once

#include <string_view>

namespace marloven {

bool has_wildcard(std::string_view text);

bool matches_pattern(std::string_view pattern, std::string_view name);

} // namespace marloven
