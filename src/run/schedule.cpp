#include "run/schedule.h"

#include "run/date_forms.h"

#include <cstdint>
#include <cstring>

namespace marloven {

namespace {
std::string_view field(std::string_view line, Columns at) {
    if (line.size() < at.first) return {};
    return line.substr(at.first - 1, at.width());
}

// A job may change the schedule itself (a copy onto it): what was read ahead of the line is
// forgotten first, so that the lines after it are read as the file holds them then.
void run_due(Runtime& rt, const JobFields& fields,
             const std::function<void(const JobFields&)>& on_due) {
    rt.channels.drop_read_ahead();
    on_due(fields);
}
} // namespace

std::string_view trimmed(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Operands are padded with blanks up to the next field: drop them eight at a time.
    constexpr std::uint64_t kBlanks = 0x2020202020202020u;
    for (std::uint64_t word; end - begin >= 8; end -= 8) {
        std::memcpy(&word, end - 8, 8);
        if (word != kBlanks) break;
    }
    while (end > begin && end[-1] == ' ')
        --end;
    while (begin < end && *begin == ' ')
        ++begin;
    return {begin, static_cast<std::size_t>(end - begin)};
}

void trim_both(std::string& text) {
    text = std::string(trimmed(text));
}

bool is_comment_line(std::string_view line) {
    return !line.empty() && (line[0] == ';' || line[0] == '|' || line[0] == ' ');
}

void cut_fields(std::string_view line, JobFields& fields) {
    fields.date_field = field(line, kDateColumns);
    fields.source_spec = trimmed(field(line, kSourceColumns));
    fields.target_spec = trimmed(field(line, kTargetColumns));
}

void schedule_pass(Runtime& rt, const std::function<void(const JobFields&)>& on_due) {
    // A line is due only when its first five characters are a date form that covers
    // today_key: only such lines are cut into fields.
    rt.channels.open_input(kScheduleName, kScheduleChannel);
    std::string spill;
    std::string_view line;
    JobFields fields;
    while (rt.channels.next_line_due(kScheduleChannel, rt.today_key, spill, line)) {
        if (is_comment_line(line)) continue;
        cut_fields(line, fields);
        rt.break_check();
        if (date_due(fields.date_field, rt.today_key)) run_due(rt, fields, on_due);
    }
}

void schedule_pass(Runtime& rt, const std::vector<std::string>& keys,
                   const std::function<void(const JobFields&)>& on_due) {
    if (keys.size() == 1 && keys[0] == rt.today_key) return schedule_pass(rt, on_due);
    // Several days: every line is cut, as a line may be due on any of them (a run that
    // catches up, which is seldom more than a few days).
    JobFields fields;
    read_schedule(rt, [&](std::string_view line) {
        if (is_comment_line(line)) return;
        cut_fields(line, fields);
        rt.break_check();
        for (const std::string& key : keys)
            if (date_due(fields.date_field, key)) {
                run_due(rt, fields, on_due);
                return;
            }
    });
}

} // namespace marloven
