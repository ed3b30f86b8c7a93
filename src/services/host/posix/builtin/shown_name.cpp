// Escaping the bytes of a name that could act on a terminal.
#include "services/host/posix/builtin/shown_name.h"

#include "services/host/common/utf8_name.h"

namespace marloven {

namespace {

// Copies text character by character, passing valid UTF-8 through and sending control characters
// and stray bytes to append_escaped one byte at a time. The result can be longer than the input.
void append_escaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case 0x1B: out += "\\e"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

} // namespace

std::string shown_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_char_length(text, i);
        auto lead = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 becomes "\xc2\x85" while
        // U+00A0 stays.
        bool control = lead < 0x20 || lead == 0x7F ||
                       (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        if (n != 0 && !control) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // A length of 0 marks an invalid byte; stepping over just that one lets a valid character
        // after it survive.
        std::size_t end = i + (n == 0 ? 1 : n);
        for (; i < end; ++i)
            append_escaped(out, static_cast<unsigned char>(text[i]));
    }
    return out;
}

} // namespace marloven
