// Wildcard matching of host file names against a DOS pattern.
#include "services/host/common/name_pattern.h"

#include "services/host/common/ascii.h"

namespace marloven {

namespace {

// Greedy matching with one backtrack point (the last "*"), linear in practice.
bool glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // A star first matches nothing: p steps past it and n stays, with star_n marking where
            // its run would end.
            star = p++;
            star_n = n;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and the rest is tried again: for "*AB" and
            // "AAB", B fails against the second A, so n returns to 1 and the match succeeds.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
} // namespace

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
    if (glob(pattern, name)) return true;
    // Second try without the last two characters, reached only when the full pattern fails.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           glob(pattern.substr(0, pattern.size() - 2), name);
}

} // namespace marloven
