#include "run/schedule.h"

namespace marloven {

namespace {
constexpr int kChannel = 1;

std::string_view columns(std::string_view line, std::size_t first, std::size_t width) {
    if (line.size() < first) return {};
    return line.substr(first - 1, width);
}
} // namespace

void trim_both(std::string& text) {
    std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(end + 1);
    text.erase(0, text.find_first_not_of(' '));
}

bool is_comment_line(std::string_view line) {
    return !line.empty() && (line[0] == ';' || line[0] == '|' || line[0] == ' ');
}

void cut_fields(std::string_view line, JobFields& fields) {
    fields.date_field.assign(columns(line, 1, 5));
    fields.source_spec.assign(columns(line, 8, 34));
    fields.target_spec.assign(columns(line, 44, 34));
    trim_both(fields.source_spec);
    trim_both(fields.target_spec);
}

void read_schedule(Runtime& rt, const std::function<void(const std::string& line)>& on_line) {
    rt.channels.open_input(kScheduleName, kChannel);
    std::string line;
    while (!rt.channels.at_end(kChannel)) {
        rt.channels.read_line_into(kChannel, line);
        on_line(line);
    }
}

void schedule_pass(Runtime& rt, const std::function<void(const JobFields&)>& on_due) {
    JobFields fields;
    read_schedule(rt, [&](const std::string& line) {
        if (is_comment_line(line)) return;
        cut_fields(line, fields);
        rt.check();
        if (fields.date_field == rt.today_key) on_due(fields);
    });
}

} // namespace marloven
