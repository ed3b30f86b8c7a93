// The schedule check (--check [D:]): reads the schedule without copying and shows what a run
// will do. For each job line: its source and target as the run cuts them and the command it
// hands the interpreter; then what the check finds, one finding a line: a problem (the line is
// never due or loses text), a warning (a trap the copy will likely fall into) or a note (worth
// knowing, nothing wrong). Then the count of lines and findings, and the jobs due on each of
// the next seven days. Problems and warnings end the check with exit status 1, notes do not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/runtime.h"
#include "run/schedule.h"
#include "run/text_mark.h"

namespace marloven {

enum class Severity { problem, warning, note };

struct Finding {
    Severity severity = Severity::problem;
    std::string text;
    bool operator==(const Finding&) const = default;
};

// A finding as the check prints it after "line N: ": "warning: " or "note: " before a
// warning's or a note's text, a problem's text alone.
std::string finding_text(const Finding& finding);

// Checks the schedule of drive's current directory (of the working drive when drive names
// none), as a run would read it; the start drive is current again afterwards. Sets
// end_status to 1 when a line has a problem or a warning.
void schedule_check(Runtime& rt, const std::string& drive);

// What the check finds in one job line's text: problems first, then warnings, then notes.
std::vector<Finding> check_job_line(std::string_view line);
// What it finds in a comment line: a warning when the line looks like a job indented by
// blanks.
std::vector<Finding> check_comment_line(std::string_view line);
// What it finds when a due job's operands are looked up on the drives now (the current
// drive being the schedule's): a source that is not there, a pattern or directory source
// into a target that is no directory. A pattern's directory is looked for, not its files.
std::vector<Finding> check_job_paths(Drives& drives, const JobFields& fields);
// The same for a copy of a tree (the operands without their /S and /E): a source that is not
// there, a target that is a file, a target inside the source.
std::vector<Finding> check_tree_paths(Drives& drives, std::string_view source_spec,
                                      std::string_view target_spec);
// What it finds in the byte-order mark the schedule began with.
std::vector<Finding> check_text_mark(TextMark mark);

} // namespace marloven
