// File names between the DOS side and the host. A name from a schedule file or a command
// line is bytes in the code page of the editor that wrote it: a name that is valid UTF-8 is
// taken as it is (a schedule written in a UTF-8 editor), any other is read as code page 437
// (a schedule written on the DOS family) and becomes its UTF-8 form, so "B\x9aRO.TXT" finds
// and creates the host's "BÜRO.TXT". Each component between "\" or "/" is read on its own.
// Names compare without regard to the case of ASCII letters and of the accented code page 437
// letters that DOS upper-cases (Ü and ü; not Σ and σ, two names there). No platform header:
// the Windows host makes its UTF-16 names from the same UTF-8 form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marloven {

bool is_utf8(std::string_view bytes);

// The length of the UTF-8 character that a lead byte announces (1 for ASCII); 0 for a byte
// that starts none.
std::size_t utf8_lead_length(unsigned char lead);
// The length of the valid UTF-8 character that starts at bytes[at]; 0 when none does.
std::size_t utf8_char_length(std::string_view bytes, std::size_t at);
// The code point of the valid UTF-8 character of that length at bytes[at].
char32_t utf8_char_at(std::string_view bytes, std::size_t at, std::size_t length);
// Adds the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// Each component as it is when it is valid UTF-8, otherwise its bytes from 0x80 up as their
// code page 437 characters in UTF-8. The result is always valid UTF-8.
std::string utf8_name(std::string_view name);

// True when two names are the same but for letter case, by the rule above. Bytes that are not
// valid UTF-8 compare as they are.
bool same_name_ignoring_case(std::string_view a, std::string_view b);
// The name with the rule applied: one key for every spelling of a DOS name.
std::string folded_name(std::string_view name);

namespace utf8_detail {
char32_t next_folded_char_above_ascii(std::string_view bytes, std::size_t& at);
}

// The character at bytes[at] for comparing without regard to case: its code point with the
// case rule applied, or for a byte that starts no valid UTF-8 character a value no
// character has. at moves past it. ASCII, what names mostly are, is folded here.
inline char32_t next_folded_char(std::string_view bytes, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead >= 0x80) return utf8_detail::next_folded_char_above_ascii(bytes, at);
    ++at;
    return lead >= 'A' && lead <= 'Z' ? lead - 'A' + 'a' : lead;
}

// The longest start of name of at most max_bytes bytes that does not cut a UTF-8 character.
std::string_view utf8_prefix(std::string_view name, std::size_t max_bytes);

} // namespace marloven
