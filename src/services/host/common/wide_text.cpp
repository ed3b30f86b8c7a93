/*
 * Converts text between bytes (UTF-8 or code page 437) and UTF-16. Going to UTF-16, text is
 * checked as a whole first: it is decoded as UTF-8 only when every character is well formed, and
 * otherwise read byte by byte through the code page 437 glyphs. Coming back, surrogate pairs are
 * joined before encoding. The functions share no state, and both the check and the conversion rely
 * on the same decoder.
 */
#include "services/host/common/wide_text.h"

#include <cstdint>

#include "services/host/common/cp437.h"

namespace marloven {

namespace {

// Decodes one UTF-8 character at text[i]; returns its length, 0 when the bytes there are
// not a well-formed character (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Read before any length check, so i must be below text.size(). On failure out is left
    // untouched.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length;
    char32_t value, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest value for each length catches overlong forms: E0 80 80 decodes to 0, below
    // 0x800. F4 90 80 80 passes the lead test but gives 0x110000.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    // U+1F600 leaves 0xF600 here, which splits into 0x3D and 0x200: the pair D83D DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// Has the same signature as the function in utf8_name.h; with both visible, the calls here would
// be ambiguous.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The glyph of a code page 437 byte as one UTF-16 unit (every glyph lies in the BMP).
char16_t glyph_unit(std::uint8_t code) {
    char32_t c = 0;
    std::string_view glyph = cp437_glyph(code);
    decode_utf8(glyph, 0, c);
    return static_cast<char16_t>(c);
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    char32_t c;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_utf8(text, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u16string utf16_of_text(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // One malformed byte sends the whole text to the code page 437 branch, even characters that
    // were valid UTF-8.
    if (is_valid_utf8(text)) {
        char32_t c = 0;
        for (std::size_t i = 0; i < text.size();) {
            // The check above guarantees a nonzero length, without which this loop would not end.
            i += decode_utf8(text, i, c);
            append_utf16(out, c);
        }
        return out;
    }
    for (unsigned char b : text)
        out += b < 0x80 ? static_cast<char16_t>(b) : glyph_unit(b);
    return out;
}

// Unlike utf16_of_text, never tries UTF-8 and sends bytes below 0x80 through the glyph table too.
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
            // Reverses append_utf16: D83D DE00 gives 0xF400 + 0x200 + 0x10000, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // An unpaired surrogate has no valid UTF-8 form, so the replacement character stands
            // in.
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

int cp437_of_utf16(char16_t unit) {
    if (unit < 0x80) return unit;
    // Half of a surrogate pair is no character by itself.
    if (unit >= 0xD800 && unit <= 0xDFFF) return -1;
    std::string utf8;
    append_utf8(utf8, unit);
    return cp437_from_utf8(utf8);
}

} // namespace marloven
