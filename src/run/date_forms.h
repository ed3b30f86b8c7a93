// The date forms of a job line's columns 1-5: "MM-DD" one day of the year, "**-DD" that day
// of every month, "MM-**" every day of that month and "**-**" every day. A day is named by
// its key, its month and day as "MM-DD"; a line is due on a day when its form covers the
// key. The "**" forms are new: a DOS-era file holds none, and before them such a line was
// never due.
#pragma once

#include <string_view>

namespace marloven {

// The five bytes at date against a day's key (five bytes): inlined, as the pass over the
// lines that are not due calls it inside its loop.
[[gnu::always_inline]] inline bool due_on(const char* date, const char* key) {
    const bool month =
        (date[0] == key[0] && date[1] == key[1]) || (date[0] == '*' && date[1] == '*');
    const bool day = (date[3] == key[3] && date[4] == key[4]) || (date[3] == '*' && date[4] == '*');
    return month && day && date[2] == '-' && key[2] == '-';
}

// A date field (columns 1-5, shorter when the line is) against a day's key.
inline bool date_due(std::string_view date, std::string_view key) {
    return date.size() >= 5 && key.size() == 5 && due_on(date.data(), key.data());
}

} // namespace marloven
