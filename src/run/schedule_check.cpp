#include "run/schedule_check.h"

#include <chrono>
#include <cstdio>

#include "run/date_forms.h"
#include "run/drive_switch.h"
#include "run/schedule.h"

namespace marloven {

namespace {

bool two_digits(std::string_view s, std::size_t at) {
    return s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

bool every(std::string_view s, std::size_t at) {
    return s[at] == '*' && s[at + 1] == '*';
}

int two_digit_number(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool has_text(std::string_view line, std::size_t first_col, std::size_t last_col) {
    for (std::size_t col = first_col; col <= last_col && col <= line.size(); ++col)
        if (line[col - 1] != ' ') return true;
    return false;
}

// The month and day keys of today and the six days after it.
std::vector<std::string> next_seven_keys(Runtime& rt) {
    using namespace std::chrono;
    LocalTime now = rt.system.local_time();
    sys_days today = year_month_day{year{now.year}, month{static_cast<unsigned>(now.month)},
                                    day{static_cast<unsigned>(now.day)}};
    std::vector<std::string> keys;
    for (int i = 0; i < 7; ++i) {
        year_month_day d{today + days{i}};
        char key[8];
        std::snprintf(key, sizeof key, "%02u-%02u", static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
        keys.emplace_back(key);
    }
    return keys;
}

} // namespace

void schedule_check(Runtime& rt, const std::string& drive) {
    const std::vector<std::string> keys = next_seven_keys(rt);
    switch_drive(rt, drive);
    std::vector<int> due(keys.size());
    long number = 0, jobs = 0, comments = 0;
    bool found = false;
    JobFields fields;
    read_schedule(rt, [&](std::string_view line) {
        ++number;
        if (is_comment_line(line)) {
            ++comments;
            return;
        }
        ++jobs;
        cut_fields(line, fields);
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (date_due(fields.date_field, keys[i])) ++due[i];
        std::vector<std::string> reasons = check_job_line(line);
        if (reasons.empty()) return;
        found = true;
        std::string text = "line " + std::to_string(number) + ": ";
        for (std::size_t i = 0; i < reasons.size(); ++i)
            text += (i ? "; " : "") + reasons[i];
        rt.console.print_line(text);
    });
    rt.channels.close_all();
    switch_drive(rt, rt.start_directory);
    rt.console.print_line(std::to_string(jobs) + " job lines, " + std::to_string(comments) +
                          " comment lines");
    rt.console.print_line("Due in the next seven days:");
    for (std::size_t i = 0; i < keys.size(); ++i)
        rt.console.print_line("  " + keys[i] + "  " + std::to_string(due[i]));
    if (found) rt.end_status = 1;
}

std::vector<std::string> check_job_line(std::string_view line) {
    if (line.empty()) return {"empty line, never due"};
    if (line[0] == '\t') return {"begins with a tab, never due"};
    std::vector<std::string> reasons;
    const std::string_view date = line.substr(kDateColumns.first - 1, kDateColumns.width());
    const bool month_form = date.size() == 5 && (two_digits(date, 0) || every(date, 0));
    const bool day_form = date.size() == 5 && (two_digits(date, 3) || every(date, 3));
    if (!month_form || !day_form || date[2] != '-') {
        reasons.push_back(date.find('*') == std::string_view::npos
                              ? "the date is not MM-DD, never due"
                              : "the date is not MM-DD, MM-**, **-DD or **-**, never due");
    } else {
        // "**" (-1 here) stands for any month (1-12) or any day of its month.
        const int month = every(date, 0) ? -1 : two_digit_number(date, 0);
        const int day = every(date, 3) ? -1 : two_digit_number(date, 3);
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool month_ok = month == -1 || (month >= 1 && month <= 12);
        if (!month_ok || (day != -1 && (day < 1 || day > (month == -1 ? 31 : kDays[month - 1]))))
            reasons.push_back("no calendar has " + std::string(date) + ", never due");
        else if (month == 2 && day == 29)
            reasons.push_back("02-29 is due only in leap years");
    }
    // Between the date and the source, between the source and the target, after the target.
    for (Columns gap : {Columns{kDateColumns.last + 1, kSourceColumns.first - 1},
                        Columns{kSourceColumns.last + 1, kTargetColumns.first - 1}})
        if (has_text(line, gap.first, gap.last))
            reasons.push_back("text in columns " + std::to_string(gap.first) + "-" +
                              std::to_string(gap.last) + " is ignored");
    if (line.size() > kTargetColumns.last && has_text(line, kTargetColumns.last + 1, line.size()))
        reasons.push_back("text past column " + std::to_string(kTargetColumns.last) +
                          " is ignored");
    JobFields fields;
    cut_fields(line, fields);
    if (fields.source_spec.empty()) reasons.push_back("no source");
    if (fields.target_spec.empty()) reasons.push_back("no target");
    return reasons;
}

} // namespace marloven
