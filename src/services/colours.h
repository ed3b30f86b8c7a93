// The sixteen colours of the PC text palette by their numbers, for set_text_color. Adding
// 16 to a foreground makes it blink.
#pragma once

namespace marloven {

enum PcColour : int {
    // 0-7: the dark colours, also the backgrounds
    kBlack,
    kBlue,
    kGreen,
    kCyan,
    kRed,
    kMagenta,
    kBrown,
    kLightGrey,
    // 8-15: their bright variants
    kDarkGrey,
    kLightBlue,
    kLightGreen,
    kLightCyan,
    kLightRed,
    kLightMagenta,
    kYellow,
    kBrightWhite,
};
static_assert(kLightGrey == 7 && kBrightWhite == 15);

} // namespace marloven
