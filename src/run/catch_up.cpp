/*
 * Turns a day count and the stored day of the last completed run into the list of day keys a run
 * has to make. Option and setting share one digit parser. catch_up_keys reads the state file, does
 * its arithmetic on serial days so that month and year ends need no special case, and formats the
 * keys last. record_completed_run overwrites the stored day, so it must come after catch_up_keys,
 * which needs the old one.
 */
#include "run/catch_up.h"

#include <chrono>
#include <cstdio>

#include "services/run_error.h"

namespace marloven {

namespace {
using namespace std::chrono;

constexpr int kStateChannel = 2;

sys_days day_of(const LocalTime& t) {
    return year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                          day{static_cast<unsigned>(t.day)}};
}

std::string key_of(sys_days d) {
    const year_month_day ymd{d};
    char key[8];
    std::snprintf(key, sizeof key, "%02u-%02u", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return key;
}

std::string state_text(sys_days d) {
    const year_month_day ymd{d};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

int count_of(std::string_view digits) {
    // At most three digits keeps n below 1000, so it cannot overflow; "007" gives 7, while "0",
    // "367" and "1000" all give 0.
    if (digits.empty() || digits.size() > 3) return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= kCatchUpMostDays ? n : 0;
}

// The state file's day: "YYYY-MM-DD", blanks around it and a line end allowed.
std::optional<sys_days> day_in(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[] = {0, 5, 8}, sizes[] = {4, 2, 2};
    for (int i = 0; i < 3; ++i)
        for (char c : text.substr(starts[i], sizes[i])) {
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    const year_month_day d{year{parts[0]}, month{static_cast<unsigned>(parts[1])},
                           day{static_cast<unsigned>(parts[2])}};
    // Without this, 2023-02-29 would convert to 1 March instead of being refused.
    if (!d.ok()) return std::nullopt;
    return sys_days{d};
}

enum class State { none, damaged, day };

// The state file's day, none when there is no file; its first line alone counts.
State read_state(Runtime& rt, sys_days& last) {
    try {
        rt.channels.open_input(kCatchUpStateName, kStateChannel);
    } catch (const RunError& e) {
        if (e.number == kFileNotFound) return State::none;
        throw;
    }
    std::optional<sys_days> d;
    try {
        if (!rt.channels.at_end(kStateChannel)) d = day_in(rt.channels.read_line(kStateChannel));
    } catch (const RunError& e) {
        if (e.number != kOutOfStringSpace) throw; // a line too long: no day in it
    }
    rt.channels.close_all();
    // An empty file, an overlong line and an impossible date all leave d unset; they count as
    // damaged rather than none, so that the user is told.
    if (!d) return State::damaged;
    last = *d;
    return State::day;
}
} // namespace

std::optional<int> catch_up_option_days(std::string_view word) {
    constexpr std::string_view kOption = "--CATCH-UP";
    if (word.substr(0, kOption.size()) != kOption) return std::nullopt;
    word.remove_prefix(kOption.size());
    if (word.empty()) return kCatchUpDefaultDays;
    // A longer word such as "--CATCH-UPS" is not this option, but "--CATCH-UP=" is, with an empty
    // count that gives 0.
    if (word[0] != '=') return std::nullopt;
    return count_of(word.substr(1));
}

int catch_up_setting_days(std::string_view value) {
    return count_of(value);
}

std::vector<std::string> catch_up_keys(Runtime& rt, const LocalTime& now) {
    const sys_days today = day_of(now);
    sys_days last{};
    const State state = read_state(rt, last);
    sys_days from = today;
    if (state == State::damaged) {
        rt.console.print_line(std::string(kCatchUpStateName) +
                              " is damaged: catching up from today only");
    } else if (state == State::day && last > today) {
        rt.console.print_line(std::string(kCatchUpStateName) + " holds " + state_text(last) +
                              ", a day after today: catching up from today only");
    } else if (state == State::day) {
        // The day after the last run, but no further back than the limit: on 10 March with 7 days,
        // a last run on 8 March starts at 9 March, one on 1 February at 3 March, which makes eight
        // keys with today's.
        from = std::max(last + days{1}, today - days{rt.catch_up_days});
    }
    std::vector<std::string> keys;
    // When the last run was today, from is tomorrow; min brings it back, so today's key is listed
    // on a repeated run too.
    for (sys_days d = std::min(from, today); d <= today; d += days{1})
        keys.push_back(key_of(d));
    return keys;
}

void record_completed_run(Runtime& rt, const LocalTime& now) {
    // Comes before the write, so a break that ends the run here leaves the earlier day stored.
    rt.break_check();
    Result<> written =
        rt.host.drives().replace_file(kCatchUpStateName, state_text(day_of(now)) + "\r\n");
    if (!written.ok()) fail(written.failure().number);
}

} // namespace marloven
