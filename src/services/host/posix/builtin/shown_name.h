// Text that names files, made safe to write to a terminal: a name from the disk can hold any
// byte, and an escape sequence in it would act on the screen ("\e[2J" clears it). Every
// control character (bytes 0x00-0x1F, 0x7F and the C1 controls U+0080-U+009F) is written as
// an escape: "\e", "\t", "\n", "\r" or "\x" and two hex digits; so is every byte that is not
// part of a valid UTF-8 character, so that such a name shows its bytes instead of vanishing.
// Everything else stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace marloven {

std::string shown_name(std::string_view text);

} // namespace marloven
