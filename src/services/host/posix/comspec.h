// The commands of a POSIX host: through the interpreter COMSPEC names when it is set, else
// through the built-in copy (builtin/interpreter.h).
// Running a command through the interpreter COMSPEC names: that program with the two
// arguments "/C" and the command text, in a given directory, with the program's
// environment; never through a shell. An end signal that comes while it runs is passed on
// to it, and the program waits for it briefly before it ends (signals.h).
#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "services/host/host.h"
#include "services/host/posix/builtin/held_path.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/terminal.h"

namespace marloven {

// The command's exit status (128 + the signal's number when a signal ended it), or
// kOutOfMemory / kIllegalFunctionCall when the interpreter could not be started. A watch is
// told that the command still runs a few times a second.
Result<int> run_comspec(const std::string& program, std::string_view text,
                        const std::string& directory, ProgressWatch* watch = nullptr);

class PosixCommands final : public Commands {
  public:
    // comspec: the interpreter COMSPEC named at start; none for the built-in copy.
    PosixCommands(Terminal& terminal, const DriveTable& drives, std::optional<std::string> comspec)
        : terminal_(terminal), drives_(drives), comspec_(std::move(comspec)) {}

    // A COMSPEC command gets the user's terminal settings; the built-in copy keeps ours.
    void release_terminal() override { terminal_.release(comspec_.has_value()); }
    void reclaim_terminal() override { terminal_.reclaim(); }
    Result<int> run_command(std::string_view text) override;
    CommandReport last_report() const override { return report_; }
    void set_progress_watch(ProgressWatch* watch) override { watch_ = watch; }
    void end_of_jobs() override { kept_.clear(); }

  private:
    Terminal& terminal_;
    const DriveTable& drives_;
    std::optional<std::string> comspec_;
    CommandReport report_;
    ProgressWatch* watch_ = nullptr;
    KeptDirectories kept_; // the built-in copy's, from one job to the next
};

} // namespace marloven
