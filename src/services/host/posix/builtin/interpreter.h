// The built-in command interpreter used when COMSPEC is not set: it carries out a command
// line such as "copy SOURCE TARGET > NUL" within the program, without any shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/host/posix/drives.h"

namespace marloven {

// Stops a copy in progress when it answers true (Ctrl+C during the command).
using CancelCheck = bool (*)();

// What a command did, for the run's log: the files and bytes it copied, its first complaint,
// and its notes (what it left out as the command means, such as subdirectories).
struct CommandTally {
    std::uint64_t files = 0, bytes = 0;
    std::string first_complaint;
    std::vector<std::string> notes;
    bool wrote = false; // to standard output or standard error: the cursor may have moved
};

// A command's progress as it runs, told to the run's watch: the files whose data are
// copied and the bytes moved. The copies tell it as they go, and
// at each short wait for a slow source.
class CopyMeter {
  public:
    explicit CopyMeter(ProgressWatch* watch) : watch_(watch) { now_.counted = true; }
    void begin_file() { tell(); }
    void moved(std::uint64_t bytes) {
        now_.bytes += bytes;
        tell();
    }
    void waiting() { tell(); }
    void end_file() {
        ++now_.files;
        tell();
    }
    // The command is about to write a message where the progress is shown.
    void speaks() {
        if (watch_) watch_->command_speaks();
    }

  private:
    void tell() {
        if (watch_) watch_->progressed(now_);
    }
    ProgressWatch* watch_;
    CommandProgress now_;
};

class KeptDirectories;

// Where a command writes: its standard output (-1 for the null device) and its messages,
// what it keeps count in (none: nothing is counted), what it tells its progress (none), and
// the directories kept open from the commands before (none: each command opens its own).
struct CommandStreams {
    int out = 1;
    int err = 2;
    CommandTally* tally = nullptr;
    CopyMeter* meter = nullptr;
    KeptDirectories* kept = nullptr;

    void print(std::string_view text) const; // to out; a failed write is ignored
    // One line to err, escaped by shown_name: names in it cannot act on a terminal.
    void complain(std::string_view text) const;
    // One line to err as complain writes it, kept in the tally's notes: not a failure.
    void note(std::string_view text) const;
};

// The copy command's last line, "N file(s) copied", on standard output; the count kept in the
// tally.
void print_count(const CommandStreams& streams, std::size_t copied);

// Carries out one command text with the drives' current drive and directories. Returns
// the command's exit status: 0 only when it did all it was asked.
int run_builtin_command(std::string_view text, const DriveTable& drives, CancelCheck cancelled);
int run_builtin_command(std::string_view text, const DriveTable& drives, CancelCheck cancelled,
                        const CommandStreams& streams);

} // namespace marloven
