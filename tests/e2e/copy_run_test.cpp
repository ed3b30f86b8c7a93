// The daily copy run: the command texts the interpreter receives, the report lines on the
// screen, failed copies, an interpreter that cannot be started, and today's date.
#include <regex>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

// The form location_text gives: two groups of four upper-case hex digits. The digits depend on the
// source file and line of the failing step, so only the form is checked.
const std::string kAddress = "[0-9A-F]{4}:[0-9A-F]{4}";

// Base of the copy tests: a recording interpreter stands in for COMSPEC, so a test can compare the
// exact command texts without any file being copied.
class CopyRun : public E2eTest {
  protected:
    RecordingInterpreter interpreter{tmp};

    PtyOptions options_with_interpreter() {
        PtyOptions o = pty_options();
        o.env["COMSPEC"] = interpreter.path();
        o.input = Input::null; // the run ends at the countdown's first poll
        return o;
    }
};

// Once the jobs are done the run holds nothing open that they used: the directories the
// built-in copy kept from one job to the next are let go before the countdown, so that a disk
// the jobs wrote to can be unmounted while it runs.
TEST_F(CopyRun, NoDirectoryOfTheJobsStaysOpenDuringTheCountdown) {
    // Both jobs share a source and a target directory, so there is something worth keeping open
    // from the first to the second.
    tmp.write_file("start/SRC/A.DAT", "a");
    tmp.write_file("start/SRC/B.DAT", "b");
    tmp.make_dir("start/SAVE");
    write_schedule({schedule_line("12-31", "SRC\\A.DAT", "SAVE\\"),
                    schedule_line("12-31", "SRC\\B.DAT", "SAVE\\")});
    PtyScreen s(pty_options());
    // The countdown text marks the moment to look: the jobs are over but the process is still
    // alive, so its descriptors can be listed.
    ASSERT_TRUE(s.wait_for_text("Displaying for")) << s.screen_text();
    std::vector<std::string> open_below_start;
    const std::string fds = "/proc/" + std::to_string(s.pid()) + "/fd";
    // Each entry is a link to what the descriptor has open. An entry whose link cannot be read is
    // skipped, as a descriptor may close between the listing and the reading.
    for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code ec;
        const std::string to = fs::read_symlink(entry.path(), ec).string();
        if (!ec && to.starts_with(start_dir)) open_below_start.push_back(to);
    }
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(0), s);
    // Shows that the copies really took place; without them an empty list of open paths would
    // prove nothing.
    EXPECT_EQ(read_file(tmp.at("start/SAVE/B.DAT")), "b");
    EXPECT_EQ(open_below_start, std::vector<std::string>{});
}

TEST_F(CopyRun, CommandTextsAndReportLinesInFileOrder) {
    write_schedule({
        "; due lines, in the order they must be copied",
        schedule_line("12-31", "C:\\LEDGER\\MONTH.DAT", "A:\\SAVE"),
        schedule_line("12-30", "C:\\YESTERDAY.DAT", "A:\\NO"),
        schedule_line("12-31", "", "ONLY.TGT"),
        schedule_line("12-31", "ONLY.SRC", ""),
        "| twice the same job",
        schedule_line("12-31", "TWICE.DAT", "COPY.DAT"),
        schedule_line("12-31", "TWICE.DAT", "COPY.DAT"),
        schedule_line("01-01", "C:\\TOMORROW.DAT", "A:\\NO"),
    });
    PtyScreen s(options_with_interpreter());
    expect_exit(s.wait_exit(), exit_code(0), s);

    // An empty operand leaves its blanks in place, so "copy  ONLY.TGT" has two spaces. The lines
    // for 12-30 and 01-01 are not due, and the repeated job is run twice rather than merged.
    const std::vector<std::string> want = {
        "copy C:\\LEDGER\\MONTH.DAT A:\\SAVE > NUL", "copy  ONLY.TGT > NUL", "copy ONLY.SRC  > NUL",
        "copy TWICE.DAT COPY.DAT > NUL", "copy TWICE.DAT COPY.DAT > NUL"};
    EXPECT_EQ(interpreter.commands(), want);
    for (const auto& call : interpreter.calls()) {
        // Two arguments, "/C" and the whole command text as one: the text must not be split at its
        // blanks.
        EXPECT_EQ(call.argc, 2);
        EXPECT_EQ(call.arg1, "/C");
        EXPECT_EQ(call.dir, start_dir) << "copies run in the start directory";
    }

    EXPECT_EQ(s.row_text(1), "");
    expect_report_line(s, 2, "Copied ", "C:\\LEDGER\\MONTH.DAT", "A:\\SAVE", kLightGreen);
    EXPECT_EQ(s.row_text(2), "Copied C:\\LEDGER\\MONTH.DAT to A:\\SAVE");
    expect_report_line(s, 3, "Copied ", "", "ONLY.TGT", kLightGreen);
    EXPECT_EQ(s.row_text(3), "Copied  to ONLY.TGT");
    expect_report_line(s, 4, "Copied ", "ONLY.SRC", "", kLightGreen);
    expect_report_line(s, 5, "Copied ", "TWICE.DAT", "COPY.DAT", kLightGreen);
    expect_report_line(s, 6, "Copied ", "TWICE.DAT", "COPY.DAT", kLightGreen);
    // Row 1 is empty and five reports fill rows 2 to 6, which puts the empty line on 7 and the
    // countdown on 8.
    EXPECT_EQ(s.row_text(7), "") << "the countdown's empty line";
    EXPECT_TRUE(s.row_text(8).starts_with("Displaying for  10  seconds,")) << s.screen_text();
    EXPECT_FALSE(s.contains(kNothingDue));
}

// A job may write over the schedule itself (an interpreter whose copy writes the target in
// place): the lines after the ones already in the reader's buffer are read as the file holds
// them after the job, however far ahead the file had been read before it.
TEST_F(CopyRun, AJobThatRewritesTheScheduleIsFollowedByItsNewLines) {
    std::vector<std::string> lines{schedule_line("12-31", "REWRITE.DAT", "MARLOVEN.CFG")};
    // Past the reader's first 128 KiB and within the next few: 80-byte lines.
    const std::string filler = "; " + std::string(76, '-');
    lines.resize(8000, filler);
    std::vector<std::string> rewritten = lines;
    // This job stands only in the new text; a reader that kept lines read ahead before the first
    // job would find filler here.
    rewritten[4000] = schedule_line("12-31", "AFTER.DAT", "OUT");
    rewritten[4000].resize(filler.size(), ' '); // every byte after it where it was
    write_schedule(lines);
    const std::string new_text = tmp.write_file("new.cfg", schedule_text(rewritten));
    const std::string schedule = start_dir + "/marloven.cfg";
    // The script gets the command text as its second argument. For the REWRITE job it writes the
    // new text into the existing schedule file, not a replacement under the same name, so a reader
    // that has it open sees the change. It then hands over to the recording interpreter, so the
    // commands are still listed.
    const std::string rewriter =
        tmp.write_file("rewriter.sh", "#!/bin/sh\n"
                                      "case \"$2\" in *REWRITE*) cat '" +
                                          new_text + "' > '" + schedule +
                                          "' ;; esac\n"
                                          "exec '" +
                                          interpreter.path() + "' \"$@\"\n");
    std::filesystem::permissions(rewriter, std::filesystem::perms::owner_all);
    PtyOptions o = options_with_interpreter();
    o.env["COMSPEC"] = rewriter;
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(interpreter.commands(),
              (std::vector<std::string>{"copy REWRITE.DAT MARLOVEN.CFG > NUL",
                                        "copy AFTER.DAT OUT > NUL"}));
}

TEST_F(CopyRun, LongestOperandsFitOnOneRow) {
    // The report is "Copied " (7), 34 characters, " to " (4) and 34 more: 79 in all, one short of
    // an 80-column row.
    const std::string source(34, 'S'), target(34, 'T');
    // What follows the target's 34 characters on the line must reach neither the command nor the
    // report.
    write_schedule({schedule_line("12-31", source, target + "IGNORED")});
    PtyScreen s(options_with_interpreter());
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(interpreter.commands(),
              std::vector<std::string>{"copy " + source + " " + target + " > NUL"});
    expect_report_line(s, 2, "Copied ", source, target, kLightGreen);
    EXPECT_EQ(s.row_text(3), "") << "79 characters leave no wrapped row";
}

// A failed copy is reported as failed, the run goes on, and the exit status is 1.
struct FailCase {
    const char* name;
    Input input;
    // The credit line is expected only when a key ends the countdown, not when the input runs out.
    bool credit_line_shown;
    // Lets the test library print the case by name in its messages instead of as raw bytes.
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};
class FailedCopy : public CopyRun, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedCopy, IsReportedInLightRedWithExitStatusOne) {
    write_schedule({schedule_line("12-31", "GOOD.DAT", "OUT1"),
                    schedule_line("12-31", "FAIL.DAT", "OUT2"),
                    schedule_line("12-31", "AFTER.DAT", "OUT3")});
    PtyOptions o = options_with_interpreter();
    o.input = GetParam().input;
    o.input_bytes = "x";
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(1), s);

    // All three commands were sent, so the failure in the middle did not stop the run.
    EXPECT_EQ(interpreter.commands().size(), 3u);
    expect_report_line(s, 2, "Copied ", "GOOD.DAT", "OUT1", kLightGreen);
    expect_report_line(s, 3, "Failed ", "FAIL.DAT", "OUT2", kLightRed);
    EXPECT_EQ(s.row_text(3), "Failed FAIL.DAT to OUT2");
    expect_report_line(s, 4, "Copied ", "AFTER.DAT", "OUT3", kLightGreen);
    // Reports on rows 2 to 4 and an empty row 5 put the countdown on row 6.
    EXPECT_TRUE(s.row_text(6).starts_with("Displaying for  10 ")) << "still counted as a copy";
    EXPECT_EQ(s.contains(credit_line(kDiamond)), GetParam().credit_line_shown) << s.screen_text();
}

// The last argument names each test after its case; such names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(CopyRun, FailedCopy,
                         ::testing::Values(FailCase{"InputExhaustedAtCountdown", Input::null,
                                                    false},
                                           FailCase{"KeyAtCountdown", Input::bytes, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// COMSPEC naming something that cannot be started: error 5 at the first due line, before
// anything is printed for it, and nothing later is copied.
struct StartFailure {
    const char* name;
    // Joined to the test's directory, so the cases marked as missing name paths that the test
    // never creates.
    const char* comspec; // relative to the test's directory
    friend void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }
};
class InterpreterNotStarted : public CopyRun, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(InterpreterNotStarted, GivesIllegalFunctionCall) {
    tmp.write_file("not-executable.sh", "#!/bin/sh\nexit 0\n");
    // Executable, but with neither a "#!" line nor a program format, so the system refuses to
    // start it. This differs from the case above, where the permission is what is lacking.
    tmp.write_file("no-interpreter-line", "just text\n");
    std::filesystem::permissions(tmp.at("no-interpreter-line"), std::filesystem::perms::owner_all);
    tmp.make_dir("a-directory");
    write_schedule({"; nothing due before", schedule_line("12-30", "OLD.DAT", "X"),
                    schedule_line("12-31", "FIRST.DAT", "X"),
                    schedule_line("12-31", "SECOND.DAT", "X")});
    RunOptions o = plain_options();
    o.env["COMSPEC"] = tmp.at(GetParam().comspec);
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), "exit status 255");
    // regex_match must cover the whole output: the empty first line, then the report with its own
    // leading line end. A "Copied" line, a countdown or an exit prompt would each make it fail.
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("\r\n\r\nIllegal function call in module MARLOVEN at address " +
                          kAddress + "\r\n")))
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(CopyRun, InterpreterNotStarted,
                         ::testing::Values(StartFailure{"MissingProgram", "no-such-interpreter"},
                                           StartFailure{"MissingDirectory",
                                                        "no-such-dir/command.com"},
                                           StartFailure{"NotExecutable", "not-executable.sh"},
                                           StartFailure{"NotAProgram", "no-interpreter-line"},
                                           StartFailure{"Directory", "a-directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal the exit prompt does appear and waits, so the run ends only once the prompt has
// been answered.
TEST_F(CopyRun, InterpreterNotStartedOnTerminalKeepsEarlierOutput) {
    write_schedule({schedule_line("12-31", "FIRST.DAT", "X")});
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = tmp.at("no-such-interpreter");
    PtyScreen s(o);
    expect_exit(s.answer_exit_prompt(), exit_code(255), s);
    EXPECT_EQ(s.row_text(1), "");
    // The run's own line end leaves row 1 empty and the one that opens the report leaves row 2
    // empty, so the message lands on row 3.
    EXPECT_EQ(s.row_text(2), "");
    EXPECT_TRUE(std::regex_match(
        s.row_text(3),
        std::regex("Illegal function call in module MARLOVEN at address " + kAddress)))
        << s.screen_text();
    EXPECT_FALSE(s.contains("Copied")) << s.screen_text();
    EXPECT_FALSE(s.contains("Displaying")) << s.screen_text();
}

// today_key is month and day of the fake clock; only lines with exactly that key are due.
struct DateCase {
    const char* name;
    const char* faketime;
    // The source of the one line that must be copied on that day.
    const char* due_source;
    friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.faketime; }
};
class TodayKey : public CopyRun, public ::testing::WithParamInterface<DateCase> {};

TEST_P(TodayKey, SelectsTheDueLines) {
    // MARCH1 and JAN3 have month and day swapped, so a key built in the wrong order picks the
    // wrong one. "3-01" and "03/01" mean the first of March to a reader but differ from the key
    // "03-01", so they stay undone even on that day.
    write_schedule(
        {schedule_line("03-01", "MARCH1.DAT", "T"), schedule_line("01-03", "JAN3.DAT", "T"),
         schedule_line("12-31", "DEC31.DAT", "T"), schedule_line("3-01", "SHORT.DAT", "T"),
         schedule_line("03/01", "SLASH.DAT", "T")});
    RunOptions o = plain_options();
    o.env["COMSPEC"] = interpreter.path();
    o.faketime = GetParam().faketime;
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), "exit status 0") << r.out;
    const std::string source = GetParam().due_source;
    EXPECT_EQ(interpreter.commands(), std::vector<std::string>{"copy " + source + " T > NUL"});
    // The countdown follows directly after one report, so no second line was taken as due.
    EXPECT_TRUE(r.out.starts_with("\r\nCopied " + source + " to T\r\n\r\nDisplaying for "))
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(CopyRun, TodayKey,
                         ::testing::Values(DateCase{"March1", "@2027-03-01 08:15:30", "MARCH1.DAT"},
                                           DateCase{"January3", "@2027-01-03 23:00:30", "JAN3.DAT"},
                                           DateCase{"December31", "@2026-12-31 10:00:30",
                                                    "DEC31.DAT"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace marloven::testing
