// A job line of the schedule file for tests: each field from its first column (the date cut
// or padded up to the source's column, the source padded up to the target's), the columns
// as the schedule reader defines them; and schedule texts built of such lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run/schedule.h"

namespace marloven::testing {

inline std::string schedule_line(std::string_view date, std::string_view source,
                                 std::string_view target) {
    std::string line(date);
    line.resize(kSourceColumns.first - 1, ' ');
    line += source;
    if (line.size() < kTargetColumns.first - 1) line.resize(kTargetColumns.first - 1, ' ');
    line += target;
    return line;
}

// Today's month and day as a date field, in UTC (the time zone every run gets), for a run
// without the fake clock.
inline std::string real_today() {
    const std::chrono::year_month_day date{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char text[8];
    std::snprintf(text, sizeof text, "%02u-%02u", static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

// Whether a date field is due on a day's key by the date forms, the plain way: both parts
// the key's or "**", a "-" between them.
inline bool form_covers(std::string_view date, std::string_view key) {
    if (date.size() < 5) return false;
    auto part = [&](std::size_t at) {
        return date.substr(at, 2) == "**" || date.substr(at, 2) == key.substr(at, 2);
    };
    return date[2] == '-' && part(0) && part(3);
}

// Lines joined with carriage return and line feed, the last one ended too.
inline std::string schedule_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// UTF-16 text as bytes in either byte order, its mark first.
inline std::string utf16(const std::u16string& text, bool little_endian, bool with_mark = true) {
    std::string bytes;
    for (char16_t unit : (with_mark ? u"\uFEFF" : u"") + text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

} // namespace marloven::testing
