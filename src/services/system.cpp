#include "services/system.h"

#include <cstdio>
#include <optional>

#include "services/progress_row.h"
#include "services/run_error.h"
#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {
constexpr std::size_t kLongestCommand = 124;
}

std::string System::date_text() {
    break_check_();
    LocalTime t = host_.clock().local_time();
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
    return text;
}

LocalTime System::local_time() {
    return host_.clock().local_time();
}

std::string time_text_of(const LocalTime& t) {
    // Hundredths of 50 or more count as the next second; the hour is not wrapped.
    int hundredths = t.millisecond / 10;
    // At 23:59:59.500 the 50 hundredths make second 60, which carries to minute 60 and hour 24, so
    // the text is 24:00:00.
    int second = t.second + (hundredths >= 50 ? 1 : 0);
    int minute = t.minute + second / 60;
    int hour = t.hour + minute / 60;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour % 100, minute % 60, second % 60);
    return text;
}

std::string System::time_text() {
    break_check_();
    return time_text_of(host_.clock().local_time());
}

std::string System::command_tail() {
    break_check_();
    std::string tail;
    const auto& args = host_.arguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) tail += ' ';
        tail += args[i];
    }
    std::size_t start = tail.find_first_not_of(' ');
    // A tail of blanks alone gives npos, and the whole text is erased.
    tail.erase(0, start == std::string::npos ? tail.size() : start);
    for (char& c : tail)
        c = ascii_upper(c);
    return tail;
}

std::string System::current_directory() {
    break_check_();
    Result<std::string> dir = host_.drives().current_directory();
    if (!dir.ok()) fail(dir.failure().number);
    return std::move(dir).value();
}

void System::change_drive(std::string_view text) {
    break_check_();
    if (text.empty()) return;
    int drive = drive_index(text[0]);
    if (drive < 0) fail(kIllegalFunctionCall);
    Result<> changed = host_.drives().change_drive(static_cast<char>('A' + drive));
    if (!changed.ok()) fail(changed.failure().number);
}

int System::run_command(std::string_view text, std::string_view source) {
    break_check_();
    if (text.size() > kLongestCommand) fail(kIllegalFunctionCall);
    console_.sync();
    // The progress row is the row the report line will start on, when it starts a row.
    std::optional<ProgressRow> progress;
    if (console_.on_screen() && console_.column() == 1 && !console_.wrap_pending())
        progress.emplace(host_.screen(), host_.clock(), console_.row(), console_.width(), source);
    host_.commands().release_terminal();
    if (host_.keyboard().take_break_request()) { // came while the terminal was being handed over
        host_.commands().reclaim_terminal();
        throw BreakRequest{};
    }
    host_.commands().set_progress_watch(progress ? &*progress : nullptr);
    Result<int> outcome = host_.commands().run_command(text);
    host_.commands().set_progress_watch(nullptr);
    host_.keyboard().take_break_request(); // a Ctrl+C during the command was the command's
    host_.commands().reclaim_terminal();
    // A command that wrote nothing left the cursor where the console put it.
    if (host_.commands().last_report().wrote_to_terminal) console_.take_position_from_terminal();
    if (progress) progress->end(console_.row(), console_.column());
    if (!outcome.ok()) fail(outcome.failure().number);
    return outcome.value();
}

} // namespace marloven
