// The UTF-8 form of a name and the case rule for names.
#include "services/host/common/utf8_name.h"

#include <algorithm>

#include "services/host/common/cp437.h"
#include "services/text/ascii.h"

namespace marloven {

namespace {

unsigned char byte_at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The code page 437 letters that the DOS upper-case table maps (0x80-0xA5), upper case first.
// The rest (á, â, ß, µ, and the Greek letters from 0xE0) are their own case.
constexpr struct {
    char32_t upper, lower;
} kCasePairs[] = {
    {U'\u00C7', U'\u00E7'}, // 0x80 Ç, 0x87 ç
    {U'\u00DC', U'\u00FC'}, // 0x9A Ü, 0x81 ü
    {U'\u00C9', U'\u00E9'}, // 0x90 É, 0x82 é
    {U'\u00C4', U'\u00E4'}, // 0x8E Ä, 0x84 ä
    {U'\u00C5', U'\u00E5'}, // 0x8F Å, 0x86 å
    {U'\u00C6', U'\u00E6'}, // 0x92 Æ, 0x91 æ
    {U'\u00D6', U'\u00F6'}, // 0x99 Ö, 0x94 ö
    {U'\u00D1', U'\u00F1'}, // 0xA5 Ñ, 0xA4 ñ
};

char32_t fold(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
    for (const auto& pair : kCasePairs)
        if (c == pair.upper) return pair.lower;
    return c;
}

// A component that is not valid UTF-8, read as code page 437.
void append_cp437(std::string& out, std::string_view component) {
    for (char c : component) {
        auto code = static_cast<unsigned char>(c);
        if (code < 0x80)
            out += c;
        else
            out += cp437_glyph(code);
    }
}

} // namespace

std::size_t utf8_lead_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

char32_t utf8_char_at(std::string_view bytes, std::size_t at, std::size_t length) {
    unsigned char lead = byte_at(bytes, at);
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (byte_at(bytes, at + i) & 0x3F);
    return c;
}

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

std::size_t utf8_char_length(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) return 0;
    unsigned char lead = byte_at(bytes, at);
    std::size_t length = utf8_lead_length(lead);
    if (length <= 1) return length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead == 0xE0) low = 0xA0;          // no overlong forms
    if (lead == 0xED) high = 0x9F;         // no surrogates
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    if (bytes.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte_at(bytes, at + i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_char_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t start = 0;;) {
        std::size_t end = std::min(name.find_first_of("\\/", start), name.size());
        std::string_view component = name.substr(start, end - start);
        if (is_utf8(component))
            out += component;
        else
            append_cp437(out, component);
        if (end == name.size()) return out;
        out += name[end]; // the separator
        start = end + 1;
    }
}

char32_t utf8_detail::next_folded_char_above_ascii(std::string_view bytes, std::size_t& at) {
    std::size_t n = utf8_char_length(bytes, at);
    if (n == 0) return 0x110000 + byte_at(bytes, at++); // above every code point
    char32_t c = utf8_char_at(bytes, at, n);
    at += n;
    return fold(c);
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    // Each character folds to one of the same length in bytes (the case pairs are all two
    // bytes long), so names of other lengths differ.
    if (a.size() != b.size()) return false;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (next_folded_char(a, i) != next_folded_char(b, j)) return false;
    return i == a.size() && j == b.size();
}

std::string folded_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        std::size_t at = i;
        char32_t c = next_folded_char(name, i);
        if (c > 0x10FFFF || c == utf8_char_at(name, at, i - at))
            out.append(name, at, i - at); // not UTF-8, or left as it was
        else
            append_utf8(out, c);
    }
    return out;
}

std::string_view utf8_prefix(std::string_view name, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < name.size()) {
        std::size_t n = std::max<std::size_t>(utf8_char_length(name, end), 1);
        if (end + n > max_bytes) break;
        end += n;
    }
    return name.substr(0, end);
}

} // namespace marloven
