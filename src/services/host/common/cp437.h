// Code page 437: the glyph each byte shows as on the terminal, in UTF-8, and back.
#pragma once

#include <cstdint>
#include <string_view>

namespace marloven {

std::string_view cp437_glyph(std::uint8_t code);
// The code page 437 byte of one UTF-8 character typed at the keyboard; -1 when it has none.
int cp437_from_utf8(std::string_view utf8);

} // namespace marloven
