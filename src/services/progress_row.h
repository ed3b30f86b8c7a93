// The row a long command shows while it runs, on the screen only: after about a second, what
// it does, redrawn a few times a second on the row where its report line will stand, and
// blanked when the command ends so that the report line finds the row as it was. The built-in
// copy gives its files and bytes ("Copying notes: 3 files, 12.4 MB at 2.1 MB/s (6 s)"); an
// outside interpreter only that it runs ("Copying notes: the command runs (6 s)"). Once the
// command writes to the terminal itself, the row is blanked and left to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

inline constexpr std::int64_t kProgressAfterMs = 1000; // a command shorter shows nothing
inline constexpr std::int64_t kProgressEveryMs = 250;  // the row's redraws

class ProgressRow final : public ProgressWatch {
  public:
    // row: where the report line will start (column 1); width: the screen's columns; source:
    // the job's source as the schedule gives it.
    ProgressRow(Screen& screen, Clock& clock, int row, int width, std::string_view source);

    void progressed(const CommandProgress& now) override;
    void command_speaks() override;
    // The command has ended and the print position is at (row, col): a row still drawn is
    // blanked when the position is still its start (nothing else was written there).
    void end(int row, int col);

  private:
    Screen& screen_;
    Clock& clock_;
    int row_, width_;
    std::string source_;
    std::int64_t start_ms_, next_ms_;
    bool drawn_ = false, spoken_ = false;
};

// The row's text for a command elapsed_ms into its run, at most width - 1 characters.
std::string progress_text(std::string_view source, const CommandProgress& now,
                          std::int64_t elapsed_ms, int width);

} // namespace marloven
