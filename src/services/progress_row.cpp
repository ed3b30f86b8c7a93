/*
 * Builds the text of a running command's progress row and decides when it is drawn. Calls to
 * progressed are dropped until the next due time, then the whole row is made afresh from the
 * counts so far. command_speaks stops the drawing for good, and end clears what is left. Two flags
 * link them: drawn_ means the row still holds this text, spoken_ that the row now belongs to the
 * command.
 */
#include "services/progress_row.h"

#include <cstdio>

#include "services/colours.h"

namespace marloven {

namespace {
// "512 bytes", "12.4 kB", "3.1 MB", "1.2 GB": three figures at most, decimal units.
std::string amount_text(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // From 99.95 on the decimal goes, as it would round up to 100.0: 99,949 bytes give "99.9 kB",
    // 99,950 give "100 kB".
    std::snprintf(text, sizeof text, value < 99.95 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}
} // namespace

std::string progress_text(std::string_view source, const CommandProgress& now,
                          std::int64_t elapsed_ms, int width) {
    std::string text = "Copying ";
    text += source;
    text += ": ";
    if (now.counted) {
        text += std::to_string(now.files) + (now.files == 1 ? " file, " : " files, ");
        text += amount_text(now.bytes);
        // The rate is the average since the start; at 0 ms there is nothing to divide by.
        if (elapsed_ms > 0)
            text += " at " +
                    amount_text(static_cast<std::uint64_t>(static_cast<double>(now.bytes) * 1000 /
                                                           static_cast<double>(elapsed_ms))) +
                    "/s";
    } else {
        text += "the command runs";
    }
    text += " (" + std::to_string(elapsed_ms / 1000) + " s)";
    if (width > 1 && text.size() > static_cast<std::size_t>(width - 1))
        text.resize(static_cast<std::size_t>(width - 1));
    return text;
}

// next_ms_ is computed from start_ms_, so start_ms_ must stay declared before it.
ProgressRow::ProgressRow(Screen& screen, Clock& clock, int row, int width, std::string_view source)
    : screen_(screen), clock_(clock), row_(row), width_(width), source_(source),
      start_ms_(clock.steady_ms()), next_ms_(start_ms_ + kProgressAfterMs) {}

void ProgressRow::progressed(const CommandProgress& now) {
    if (spoken_) return;
    const std::int64_t at = clock_.steady_ms();
    // The first draw is due at 1,000 ms; one made at 1,130 ms sets the next for 1,250.
    if (at < next_ms_) return;
    // The next draw on the next quarter second from the start: a steady beat however often
    // the command calls.
    next_ms_ = at + kProgressEveryMs - (at - start_ms_) % kProgressEveryMs;
    screen_.show_row(row_, progress_text(source_, now, at - start_ms_, width_), kLightGrey);
    drawn_ = true;
}

void ProgressRow::command_speaks() {
    if (spoken_) return;
    spoken_ = true;
    if (drawn_) screen_.show_row(row_, {}, kLightGrey);
    drawn_ = false;
}

void ProgressRow::end(int row, int col) {
    if (drawn_ && row == row_ && col == 1) screen_.show_row(row_, {}, kLightGrey);
    drawn_ = false;
}

} // namespace marloven
