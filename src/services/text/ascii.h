// The ASCII case rule: A-Z and a-z correspond, every other byte (code page 437 letters
// included) has no case. Drive letters, NUL, command words and the command tail fold by it;
// file names and patterns fold by the name rule of utf8_name.h, which adds the code page 437
// letters that have both cases there.
#pragma once

#include <cstddef>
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

} // namespace marloven
