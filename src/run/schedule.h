// The schedule file marloven.cfg: one copy job per line, the date form in columns 1-5 (a
// month and day, "**" standing for every month or every day: date_forms.h), the source in
// columns 8-41 and the target in columns 44-77. Lines beginning with ";", "|" or a blank
// are comments.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "run/runtime.h"

namespace marloven {

inline constexpr const char* kScheduleName = "marloven.cfg";

// Where a job line's fields stand: 1-based columns, both ends included.
struct Columns {
    std::size_t first, last;
    constexpr std::size_t width() const { return last - first + 1; }
};
inline constexpr Columns kDateColumns{1, 5};
inline constexpr Columns kSourceColumns{8, 41};
inline constexpr Columns kTargetColumns{44, 77};

// The fields of one job line, source and target trimmed; they view the line they were cut
// from and live as long as it.
struct JobFields {
    std::string_view date_field, source_spec, target_spec;
};

// Removes the blanks (byte 32 only) at both ends of text.
void trim_both(std::string& text);
std::string_view trimmed(std::string_view text);

// True for a line that is skipped whole.
bool is_comment_line(std::string_view line);

// Cuts a job line into its three fields.
void cut_fields(std::string_view line, JobFields& fields);

inline constexpr int kScheduleChannel = 1;

// Opens the schedule file in the current directory of the current drive and hands every
// line (a std::string_view) to on_line, in file order, each before the next is read. The
// file stays open on channel 1 for close_all.
template <typename OnLine> void read_schedule(Runtime& rt, OnLine&& on_line) {
    rt.channels.open_input(kScheduleName, kScheduleChannel);
    std::string spill;
    std::string_view line;
    while (rt.channels.next_line(kScheduleChannel, spill, line))
        on_line(line);
}

// Hands every job line whose date form covers today_key to on_due, in file order, before
// the next line is read.
void schedule_pass(Runtime& rt, const std::function<void(const JobFields&)>& on_due);
// The same for several days' keys: a line due on any of them is handed out once.
void schedule_pass(Runtime& rt, const std::vector<std::string>& keys,
                   const std::function<void(const JobFields&)>& on_due);

} // namespace marloven
