// The sixteen colours of the PC text palette by their numbers, for set_text_color. Adding
// 16 to a foreground makes it blink.
#pragma once

namespace marloven {

enum PcColour : int {
    kBlack = 0,
    kBlue = 1,
    kGreen = 2,
    kCyan = 3,
    kRed = 4,
    kMagenta = 5,
    kBrown = 6,
    kLightGrey = 7,
    kDarkGrey = 8,
    kLightBlue = 9,
    kLightGreen = 10,
    kLightCyan = 11,
    kLightRed = 12,
    kLightMagenta = 13,
    kYellow = 14,
    kBrightWhite = 15,
};

} // namespace marloven
