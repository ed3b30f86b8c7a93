// The bytes that draw on a VT-style terminal (xterm and its kin): the SGR sequence for a PC
// attribute, cursor movement, the scroll region, erasing, and the parser for the terminal's
// answer to a cursor-position query. Pure byte building, no I/O, so that it is tested on its
// own and any host that draws through VT sequences can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marloven::vt {

inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kSaveCursor = "\x1b"
                                                "7";
inline constexpr std::string_view kRestoreCursor = "\x1b"
                                                   "8";
inline constexpr std::string_view kResetScrollRegion = "\x1b[r";
inline constexpr std::string_view kEraseLine = "\x1b[2K";
inline constexpr std::string_view kEraseToLineEnd = "\x1b[K";
// Index: one row down; at the bottom margin the scroll region moves up.
inline constexpr std::string_view kIndex = "\x1b"
                                           "D";
inline constexpr std::string_view kCursorQuery = "\x1b[6n";

// The colours of a PC attribute (foreground 0-15, background 0-7 in bits 4-6, blink in
// bit 7) in ANSI colours; every other attribute is reset first.
std::string attribute(std::uint8_t attr);
// Moves the cursor to a 1-based cell.
std::string cursor_to(int row, int col);
// Makes rows 1..bottom_row the scroll region (which sends the cursor home).
std::string scroll_region(int bottom_row);

// A cursor-position report, ESC [ row ; col R, found in bytes read from the terminal:
// the cell, and where the report stands (bytes before and after it are typed keys).
struct CursorReport {
    int row = 0, col = 0;
    std::size_t begin = 0, end = 0; // the report is bytes [begin, end)
};
std::optional<CursorReport> find_cursor_report(std::string_view bytes);

} // namespace marloven::vt
