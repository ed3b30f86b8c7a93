// VT sequences for the screen, and the cursor report parser.
#include "services/host/posix/vt_output.h"

#include <cstdio>

namespace marloven::vt {

namespace {
// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

// The attribute byte splits into bits 0-3 (foreground), 4-6 (background) and 7 (blink).
// Foregrounds 8-15 use the bright codes from 90 up. For example 0x9E is foreground 14, background
// 1 and blink: 90 + kAnsi[6] is 93, 40 + kAnsi[1] is 44, giving ESC [0;5;93;44m.
std::string attribute(std::uint8_t attr) {
    int fg = attr & 15, bg = (attr >> 4) & 7;
    char seq[32];
    std::snprintf(seq, sizeof seq, "\x1b[0;%s%d;%dm", (attr & 128) ? "5;" : "",
                  (fg < 8 ? 30 : 90) + kAnsi[fg & 7], 40 + kAnsi[bg]);
    return seq;
}

std::string cursor_to(int row, int col) {
    char seq[24];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    return seq;
}

std::string scroll_region(int bottom_row) {
    char seq[24];
    std::snprintf(seq, sizeof seq, "\x1b[1;%dr", bottom_row);
    return seq;
}

std::optional<CursorReport> find_cursor_report(std::string_view got) {
    std::size_t esc = got.find("\x1b[");
    while (esc != std::string_view::npos) {
        int row = 0, col = 0;
        std::size_t i = esc + 2;
        while (i < got.size() && is_digit(got[i]))
            row = row * 10 + (got[i++] - '0');
        if (i < got.size() && got[i] == ';') {
            ++i;
            std::size_t digits = i;
            while (i < got.size() && is_digit(got[i]))
                col = col * 10 + (got[i++] - '0');
            // Both numbers must be there: a missing row leaves row at 0, and a missing column
            // leaves i at digits.
            if (i < got.size() && got[i] == 'R' && i > digits && row > 0)
                return CursorReport{row, col, esc, i + 1};
        }
        // Typed keys may stand before the report, so a failed match goes on to the next ESC [. In
        // "ESC [ A ESC [ 5 ; 9 R" the Up key is passed over and the report is row 5, column 9,
        // bytes [3, 9).
        esc = got.find("\x1b[", esc + 1);
    }
    return std::nullopt;
}

} // namespace marloven::vt
