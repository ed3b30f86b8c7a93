// The program's texts (bytes) as UTF-16 for the Windows host's wide-character system calls,
// and back. Written portably (no platform header).
// Names and command texts follow the name rule of utf8_name.h (each component as it is when
// it is valid UTF-8, otherwise as code page 437), never a machine's ANSI code page. Screen
// cells are code page 437 always, control codes shown as their glyphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marloven {

// A name or command text by the name rule.
std::u16string utf16_of_text(std::string_view text);
// Each byte as its code page 437 glyph (code 0 as a blank): one UTF-16 unit per byte.
std::u16string utf16_of_glyphs(std::string_view bytes);
// A system's UTF-16 text (a path, a command line, an environment value) as UTF-8; a lone
// surrogate becomes U+FFFD.
std::string utf8_of_utf16(std::u16string_view text);
// The code page 437 byte of a character typed at the keyboard; -1 when it has none.
int cp437_of_utf16(char16_t unit);

// UTF-16 as the wchar_t of the wide system calls, and back (on Windows the two are one).
inline const wchar_t* wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline std::u16string_view u16(const wchar_t* s, std::size_t n) {
    return {reinterpret_cast<const char16_t*>(s), n};
}

} // namespace marloven
