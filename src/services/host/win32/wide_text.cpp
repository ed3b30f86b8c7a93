// UTF-16 from the name rule and code page 437, and UTF-8 from UTF-16.
#include "services/host/win32/wide_text.h"

#include <cstdint>

#include "services/host/common/cp437.h"
#include "services/host/common/utf8_name.h"

namespace marloven {

namespace {

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// The glyph of a code page 437 byte as one UTF-16 unit (every glyph lies in the BMP).
char16_t glyph_unit(std::uint8_t code) {
    std::string_view glyph = cp437_glyph(code);
    return static_cast<char16_t>(utf8_char_at(glyph, 0, glyph.size()));
}

} // namespace

std::u16string utf16_of_text(std::string_view text) {
    const std::string utf8 = utf8_name(text); // always valid UTF-8
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = utf8_char_length(utf8, i);
        append_utf16(out, utf8_char_at(utf8, i, length));
        i += length;
    }
    return out;
}

std::u16string utf16_of_glyphs(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        out += glyph_unit(b);
    return out;
}

std::string utf8_of_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

int cp437_of_utf16(char16_t unit) {
    if (unit < 0x80) return unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) return -1;
    std::string utf8;
    append_utf8(utf8, unit);
    return cp437_from_utf8(utf8);
}

} // namespace marloven
