// Wildcard matching of host file names against a DOS pattern.
#include "services/host/posix/builtin/name_pattern.h"

#include <algorithm>
#include <vector>

#include "services/host/common/utf8_name.h"

namespace marloven {

namespace {
std::vector<char32_t> folded_chars(std::string_view text) {
    std::vector<char32_t> chars;
    for (std::size_t at = 0; at < text.size();)
        chars.push_back(next_folded_char(text, at));
    return chars;
}

// Whether the "?" at i may match nothing: the name or extension part of the pattern goes on
// with "?" only to its end, and one "?" before it in that part takes a character.
bool may_be_empty(const std::vector<char32_t>& pattern, std::size_t i) {
    if (i == 0 || pattern[i - 1] == U'.') return false;
    for (std::size_t j = i; j < pattern.size() && pattern[j] != U'.'; ++j)
        if (pattern[j] != U'?') return false;
    return true;
}

// Matching over characters (folded code points), with the set of name positions each step of
// the pattern can reach: at most the pattern's length times the name's, both short.
bool glob(const std::vector<char32_t>& pattern, const std::vector<char32_t>& name) {
    const std::size_t n = name.size();
    std::vector<bool> at(n + 1, false), next(n + 1);
    at[0] = true;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::fill(next.begin(), next.end(), false);
        const char32_t want = pattern[i];
        bool reached = false;
        for (std::size_t j = 0; j <= n; ++j) {
            if (want == U'*') {
                reached = reached || at[j]; // a run of any length
                next[j] = reached;
            } else if (at[j]) {
                if (j < n && (want == U'?' || want == name[j])) next[j + 1] = true;
                // A trailing "?" of a part also matches no character.
                if (want == U'?' && may_be_empty(pattern, i)) next[j] = true;
            }
        }
        at.swap(next);
    }
    return at[n];
}

bool has_dot(const std::vector<char32_t>& name) {
    return std::find(name.begin(), name.end(), U'.') != name.end();
}

bool matches(std::string_view pattern_text, std::string_view name_text) {
    const std::vector<char32_t> pattern = folded_chars(pattern_text),
                                name = folded_chars(name_text);
    // "*." and "A*.": the names without an extension.
    if (!pattern.empty() && pattern.back() == U'.') {
        if (has_dot(name)) return false;
        return glob({pattern.begin(), pattern.end() - 1}, name);
    }
    if (glob(pattern, name)) return true;
    // "MONTH.*" takes "MONTH"; "????????.???" takes every name without an extension too.
    const std::size_t dot = pattern_text.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == pattern_text.size()) return false;
    const std::string_view ext = pattern_text.substr(dot + 1);
    const std::vector<char32_t> stem = folded_chars(pattern_text.substr(0, dot));
    if (ext == "*") return glob(stem, name);
    return ext.find_first_not_of('?') == std::string_view::npos && !has_dot(name) &&
           glob(stem, name);
}
} // namespace

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
    if (matches(pattern, name)) return true;
    return !is_utf8(pattern) && matches(utf8_name(pattern), name);
}

namespace {
// One part (name or extension) made from the source's part by the pattern's.
std::string made_part(std::string_view pattern, std::string_view source) {
    std::string made;
    std::size_t at = 0; // in source, at the start of a character
    auto next_char = [&] {
        std::size_t end = at + 1;
        while (end < source.size() && (static_cast<unsigned char>(source[end]) & 0xC0) == 0x80)
            ++end;
        return end;
    };
    for (const char c : pattern) {
        if (c == '*') return made.append(source.substr(std::min(at, source.size())));
        const std::size_t end = at < source.size() ? next_char() : at;
        if (c == '?') {
            made.append(source.substr(at, end - at));
        } else {
            made += c;
        }
        at = end;
    }
    return made;
}
} // namespace

std::string name_from_pattern(std::string_view pattern, std::string_view name) {
    const std::size_t pattern_dot = pattern.rfind('.');
    if (pattern_dot == std::string_view::npos) return made_part(pattern, name);
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    std::string made = made_part(pattern.substr(0, pattern_dot), name.substr(0, dot));
    const std::string extension =
        made_part(pattern.substr(pattern_dot + 1), name.substr(std::min(dot + 1, name.size())));
    if (!extension.empty()) made.append(".").append(extension);
    return made;
}

} // namespace marloven
