// The VT sequences for the screen and the cursor report parser.
#include <gtest/gtest.h>

#include "services/host/posix/vt_output.h"

namespace marloven {
namespace {

TEST(VtOutput, AttributeInAnsiColours) {
    const std::pair<int, std::string> cases[] = {
        {0x07, "\x1b[0;37;40m"},   // light grey on black
        {0x0A, "\x1b[0;92;40m"},   // light green: the bright variant of green
        {0x0F, "\x1b[0;97;40m"},   // bright white
        {0x01, "\x1b[0;34;40m"},   // PC blue is ANSI 4
        {0x04, "\x1b[0;31;40m"},   // PC red is ANSI 1
        {0x06, "\x1b[0;33;40m"},   // brown is ANSI yellow
        {0x1E, "\x1b[0;93;44m"},   // yellow on blue
        {0x70, "\x1b[0;30;47m"},   // black on light grey
        {0x8C, "\x1b[0;5;91;40m"}, // blinking light red
        {0xFF, "\x1b[0;5;97;47m"}, // the background takes three bits only
    };
    for (const auto& [attr, seq] : cases)
        EXPECT_EQ(vt::attribute(static_cast<std::uint8_t>(attr)), seq) << attr;
}

TEST(VtOutput, CursorAndScrollRegion) {
    EXPECT_EQ(vt::cursor_to(1, 1), "\x1b[1;1H");
    EXPECT_EQ(vt::cursor_to(24, 80), "\x1b[24;80H");
    EXPECT_EQ(vt::cursor_to(250, 132), "\x1b[250;132H");
    EXPECT_EQ(vt::scroll_region(24), "\x1b[1;24r");
}

TEST(VtOutput, CursorReportFoundAmongTypedKeys) {
    struct Case {
        std::string bytes;
        bool found;
        int row, col;
        std::size_t begin, end;
    } cases[] = {
        {"\x1b[12;40R", true, 12, 40, 0, 8},
        {"ab\x1b[3;1Rcd", true, 3, 1, 2, 8},
        {"\x1b[A\x1b[5;7R", true, 5, 7, 3, 9}, // a cursor key typed before the answer
        {"\x1b[1;5A\x1b[2;2R", true, 2, 2, 6, 12},
        {"\x1b[12;40", false, 0, 0, 0, 0}, // not all there yet
        {"\x1b[12;R", false, 0, 0, 0, 0},  // no column
        {"\x1b[0;4R", false, 0, 0, 0, 0},  // no row 0
        {"\x1b[;4R", false, 0, 0, 0, 0},   // no row
        {"\x1b[1;5~", false, 0, 0, 0, 0},  // an editing key, not a report
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        std::optional<vt::CursorReport> r = vt::find_cursor_report(k.bytes);
        ASSERT_EQ(r.has_value(), k.found) << k.bytes;
        if (!r) continue;
        EXPECT_EQ(r->row, k.row) << k.bytes;
        EXPECT_EQ(r->col, k.col) << k.bytes;
        EXPECT_EQ(r->begin, k.begin) << k.bytes;
        EXPECT_EQ(r->end, k.end) << k.bytes;
    }
}

} // namespace
} // namespace marloven
