// Catching up (--catch-up[=DAYS], or MARLOVEN_CATCH_UP=DAYS): a run also makes the jobs that
// fell due on the days since the last run that completed, at most DAYS back (7 unless given),
// each job once, in file order. That day is kept in marloven.day beside the schedule, only in
// this mode: read before the pass, written whole once a run has made every due copy. A file
// that holds no day, or a day after today, is taken as none (today's jobs alone) and said so
// in one line before the report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/runtime.h"

namespace marloven {

inline constexpr const char* kCatchUpStateName = "marloven.day";
inline constexpr const char* kCatchUpSetting = "MARLOVEN_CATCH_UP";
inline constexpr int kCatchUpDefaultDays = 7;
inline constexpr int kCatchUpMostDays = 366;

// The days of an upper-cased "--CATCH-UP" or "--CATCH-UP=DAYS" word: nullopt when the word is
// neither, 0 when it is one with a count that is not 1-366.
std::optional<int> catch_up_option_days(std::string_view word);
// The days of the setting's value: 0 for a value that is not a count 1-366.
int catch_up_setting_days(std::string_view value);

// The keys ("MM-DD") of the days whose jobs this run makes, earliest first, today's last.
std::vector<std::string> catch_up_keys(Runtime& rt, const LocalTime& today);
// The day of a run that made every due copy, for the next run to catch up from.
void record_completed_run(Runtime& rt, const LocalTime& today);

} // namespace marloven
