// The ASCII case rule, the only one the program knows: A-Z and a-z correspond, every other
// byte (code page 437 letters included) has no case. Drive letters, DOS names, patterns,
// NUL, command words and the command tail all fold by it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marloven {

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The text with its ASCII letters in lower case: one key for every spelling of a DOS name.
inline std::string ascii_folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        c = ascii_lower(c);
    return folded;
}

} // namespace marloven
