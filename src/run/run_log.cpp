/*
 * Stamps each log line with the host's local time and appends it to the path taken from
 * MARLOVEN_LOG; with that path empty the log's methods return at once. Jobs are counted as they
 * are logged, and after the start line and each job the host gets a fresh end line with the counts
 * so far, for a signal to leave. The normal end replaces that line by an empty one and appends its
 * own, provided begin was called first.
 */
#include "run/run_log.h"

#include <cstdio>

namespace marloven {

namespace {
// A field of a line as it is, but with every control byte as "?": one line, inert on a screen.
std::string plain(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below 0x20 and be written as "?".
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::string time_stamp(const LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}
} // namespace

RunLog::RunLog(Host& host) : host_(host) {
    if (std::optional<std::string> path = host.environment("MARLOVEN_LOG")) path_ = *path;
}

void RunLog::append(std::string_view text) {
    if (!on()) return;
    std::string line = time_stamp(host_.clock().local_time());
    line += ' ';
    line += text;
    Result<> appended = host_.log_files().append_line(path_, line, kLogRotateBytes);
    // Only the first failure is kept; later lines are still tried.
    if (!appended.ok() && failure_.empty()) failure_ = appended.failure().doing;
}

void RunLog::arm_signal_line() {
    // The text ends in a blank after "signal" so that the signal's name can follow it.
    host_.log_files().set_signal_line(path_,
                                      "end status=signal jobs=" + std::to_string(jobs_) +
                                          " copied=" + std::to_string(copied_) +
                                          " failed=" + std::to_string(failed_) + " how=signal ",
                                      kLogRotateBytes);
}

void RunLog::start(std::string_view directory) {
    if (!on() || started_) return;
    started_ = true;
    append("start drive=" + plain(directory.substr(0, 2)) + " dir=" + plain(directory) +
           " version=" + MARLOVEN_VERSION);
    arm_signal_line();
}

void RunLog::job(bool copied, std::string_view source, std::string_view target,
                 const CommandReport& report) {
    if (!on()) return;
    ++jobs_;
    ++(copied ? copied_ : failed_);
    std::string line = copied ? "Copied " : "Failed ";
    line += plain(source) + " to " + plain(target);
    if (report.counted)
        line += " files=" + std::to_string(report.files) + " bytes=" + std::to_string(report.bytes);
    if (!copied)
        line += " reason=" +
                (report.reason.empty() ? std::string("the copy failed") : plain(report.reason));
    append(line);
    for (const std::string& note : report.notes)
        append("note " + plain(source) + ": " + plain(note));
    arm_signal_line();
}

void RunLog::end(int status, std::string_view how, std::string_view start_directory) {
    if (!on() || !begun_) return;
    start(start_directory);
    // Withdrawn before the real end line is appended, so that the log does not get two end lines.
    host_.log_files().set_signal_line({}, {}, 0);
    append("end status=" + std::to_string(status) + " jobs=" + std::to_string(jobs_) + " copied=" +
           std::to_string(copied_) + " failed=" + std::to_string(failed_) + " how=" + plain(how));
}

} // namespace marloven
