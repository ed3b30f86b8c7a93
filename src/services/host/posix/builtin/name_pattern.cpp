// Wildcard matching of host file names against a DOS pattern.
#include "services/host/posix/builtin/name_pattern.h"

#include "services/host/common/utf8_name.h"

namespace marloven {

namespace {
// Greedy matching with one backtrack point (the last "*"), linear in practice. Positions are
// byte offsets that move a character at a time, so "?" takes one character, not one byte.
bool glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        std::size_t p_next = p, n_next = n;
        char32_t want = p < pattern.size() ? next_folded_char(pattern, p_next) : 0;
        char32_t have = next_folded_char(name, n_next);
        if (p < pattern.size() && want == U'*') { // before a literal "*" in the name
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (want == U'?' || want == have)) {
            p = p_next;
            n = n_next;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            next_folded_char(name, star_n);
            n = star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool matches(std::string_view pattern, std::string_view name) {
    if (glob(pattern, name)) return true;
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           glob(pattern.substr(0, pattern.size() - 2), name);
}
} // namespace

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
    if (matches(pattern, name)) return true;
    return !is_utf8(pattern) && matches(utf8_name(pattern), name);
}

} // namespace marloven
