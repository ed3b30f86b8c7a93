// Whole runs on the fake host: what the screen or redirected output holds at the end, the
// exit status, the error report and the break.
#include <gtest/gtest.h>

#include <cstring>

#include "run/copy_job.h"
#include "run/drive_switch.h"
#include "run/driver.h"
#include "services/run_error.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using testing::FakeHost;

// Joins the four fields as the run should write them on one line, with a separator between fields
// and none at either end. Tests compare screen rows and redirected bytes with it.
std::string credit_bytes() {
    std::string line;
    for (int i = 0; i < 4; ++i) {
        if (i) line += kCreditSeparator;
        line += kCreditFields[i];
    }
    return line;
}

// Due on the fake host without a test setting its date. The line end is included, so lines can be
// joined with + into a schedule.
std::string due_line(const std::string& source, const std::string& target) {
    return testing::schedule_line("12-31", source, target) + "\r\n";
}

TEST(Run, CreditLineIs76CharactersFromFourFields) {
    // Written out once, so that a typo inside a field cannot hide behind the widths.
    EXPECT_EQ(credit_bytes(), "Quill Varnt  \x04  42 Nowhere Lane  \x04  Nulltown, ZZ 00000  \x04"
                              "  Node 99:9999/9999");
    // The fields take 13 + 19 + 22 + 19 = 73 characters, and three separators of one character
    // make 76. The blanks around each separator belong to the fields, so trimming a field changes
    // the layout.
    EXPECT_EQ(credit_bytes().size(), 76u);
    const std::size_t widths[] = {13, 19, 22, 19};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::string(kCreditFields[i]).size(), widths[i]);
}

TEST(Run, NothingDueOnTheScreen) {
    // The screen is 80 columns by 25 rows and the cursor starts at row 3, column 1. The run's
    // output opens with a line end, so row 3 stays blank and the text begins on row 4.
    FakeHost host({80, 25}, {3, 1});
    host.files["C:marloven.cfg"] = "; nothing today\r\n";
    EXPECT_EQ(run_program(host), 0);
    EXPECT_EQ(host.row_text(3), "");
    EXPECT_EQ(host.row_text(4), "No files needed to be copied today...");
    EXPECT_EQ(host.attr_at(4, 1), 10);
    EXPECT_EQ(host.row_text(5), "");
    EXPECT_EQ(host.row_text(6), credit_bytes());
    // The separators, character 4, have attribute 7 and the fields 9, so the line has to be
    // written in pieces, not as one string in one colour.
    for (int col = 1; col <= 76; ++col)
        EXPECT_EQ(host.attr_at(6, col), host.cell(6, col).ch == 4 ? 7 : 9) << col;
    EXPECT_EQ(host.visible_cursor().row, 7);
    EXPECT_EQ(host.visible_cursor().col, 1);
    EXPECT_TRUE(host.restored);
}

// The line breaks between fields, never inside one. At 40 columns the first two fields with their
// separators take 13 + 1 + 19 + 1 = 34; the third with its own needs 23 more and goes to the next
// row. There 23 + 19 = 42 is again too wide, so the fourth gets a third row.
TEST(Run, CreditLineTakesThreeRowsAtFortyColumns) {
    FakeHost host({40, 25}, {1, 1});
    host.files["C:marloven.cfg"] = "";
    EXPECT_EQ(run_program(host), 0);
    EXPECT_EQ(host.row_text(4), std::string(kCreditFields[0]) + kCreditSeparator +
                                    kCreditFields[1] + kCreditSeparator);
    EXPECT_EQ(host.row_text(5), std::string(kCreditFields[2]) + kCreditSeparator);
    EXPECT_EQ(host.row_text(6), kCreditFields[3]);
}

TEST(Run, RedirectedNothingDueBytes) {
    FakeHost host;
    host.stdout_console = false;
    host.files["C:marloven.cfg"] = "";
    EXPECT_EQ(run_program(host), 0);
    // The same texts as on the screen, with CR LF for each line end and no wrapping of the credit
    // line.
    EXPECT_EQ(host.stdout_bytes,
              "\r\nNo files needed to be copied today...\r\n\r\n" + credit_bytes() + "\r\n");
}

TEST(Run, MissingScheduleGivesTheErrorReportAndStatus255) {
    FakeHost host;
    host.stdout_console = false;
    EXPECT_EQ(run_program(host), 255);
    const std::string& out = host.stdout_bytes;
    // The first line end is the one that opens the run's output, the second begins the report
    // itself.
    const std::string head = "\r\n\r\nFile not found in module MARLOVEN at address ";
    // After the head come nine characters of address, four on each side of a colon, and a last
    // line end. The address itself is not compared.
    ASSERT_EQ(out.size(), head.size() + 9 + 2) << out;
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    EXPECT_EQ(out[head.size() + 4], ':');
}

TEST(Run, ErrorReportOnTheScreenWithTheExitPrompt) {
    FakeHost host({80, 25}, {3, 1});
    // The prompt waits for a key, so the test must supply one for the run to end.
    host.key_at(5000, "x");
    EXPECT_EQ(run_program(host), 255);
    EXPECT_EQ(host.row_text(4), ""); // the report's first line end at column 1
    // The first 44 characters stop just after "address", which leaves the varying number out.
    EXPECT_EQ(host.row_text(5).substr(0, 44), "File not found in module MARLOVEN at address");
    EXPECT_EQ(host.row_text(6), "");
    EXPECT_EQ(host.row_text(7), "Hit any key to return to system");
    EXPECT_EQ(host.visible_cursor().row, 8);
    EXPECT_EQ(host.visible_cursor().col, 1);
    EXPECT_GE(host.elapsed_ms(), 5000); // it waited for the key
}

TEST(Run, NoExitPromptWhenInputIsRedirected) {
    FakeHost host({80, 25}, {3, 1});
    // Nobody could answer a prompt here, so the run ends without one and the clock does not move,
    // though the report still goes to the screen.
    host.stdin_console = false;
    EXPECT_EQ(run_program(host), 255);
    EXPECT_EQ(host.row_text(7), "");
    EXPECT_EQ(host.elapsed_ms(), 0);
}

TEST(Run, BadDriveArgumentsFailBeforeAnyOutput) {
    // A character that is no letter and a letter with no drive behind it give different errors.
    for (auto [arg, number] : {std::pair{"1:", kIllegalFunctionCall}, {"q:", kDeviceUnavailable}}) {
        FakeHost host;
        host.stdout_console = false;
        host.args = {arg};
        host.files["C:marloven.cfg"] = "";
        EXPECT_EQ(run_program(host), 255);
        // One line end stands before the message, where a missing schedule has two: the drive is
        // dealt with before the run writes its opening line end.
        EXPECT_EQ(host.stdout_bytes.substr(0, 2 + std::strlen(error_message(number))),
                  std::string("\r\n") + error_message(number));
    }
}

TEST(Run, CopiesInFileOrderThenTheCountdown) {
    FakeHost host({80, 25}, {1, 1});
    host.set_clock(10, 0, 1, 200);
    // Empty names do not stop a job from being due. Its command is still built and run, and the
    // empty name leaves two blanks side by side, as in "copy  T > NUL".
    host.files["C:marloven.cfg"] = due_line("C:\\LEDGER\\MONTH.DAT", "A:\\SAVE") +
                                   due_line("", "T") + due_line("S", "") + due_line("", "");
    // The key is there from the start, yet the four copies are made first; it then ends the
    // countdown while the line still says 10.
    host.key_at(0, " ");
    EXPECT_EQ(run_program(host), 0);
    EXPECT_EQ(host.commands_run,
              (std::vector<std::string>{"copy C:\\LEDGER\\MONTH.DAT A:\\SAVE > NUL",
                                        "copy  T > NUL", "copy S  > NUL", "copy   > NUL"}));
    EXPECT_EQ(host.row_text(2), "Copied C:\\LEDGER\\MONTH.DAT to A:\\SAVE");
    EXPECT_EQ(host.attr_at(2, 1), 10);
    // "Copied " takes seven columns, so the source starts at 8. Its 19 characters end at 26, " to
    // " covers 27 to 30, and the target starts at 31. The names have attribute 15, the words
    // around them 10.
    EXPECT_EQ(host.attr_at(2, 8), 15);
    EXPECT_EQ(host.attr_at(2, 27), 10);
    EXPECT_EQ(host.attr_at(2, 31), 15);
    EXPECT_EQ(host.row_text(3), "Copied  to T");
    EXPECT_EQ(host.row_text(4), "Copied S to");
    EXPECT_EQ(host.row_text(5), "Copied  to");
    EXPECT_EQ(host.row_text(6), "");
    EXPECT_EQ(host.row_text(7).substr(0, 18), "Displaying for  10");
    EXPECT_EQ(host.row_text(8), "");
    EXPECT_EQ(host.row_text(9), credit_bytes());
}

TEST(Run, AFailedCopyIsReportedAndEndsWithStatus1) {
    FakeHost host({80, 25}, {1, 1});
    host.stdin_console = false;
    host.input_ends = true; // an unattended run ends at the countdown's first poll
    host.files["C:marloven.cfg"] = due_line("GOOD", "T") + due_line("BAD", "T");
    // The bool becomes the command's exit status: 1 for the command that holds BAD, 0 for the
    // other.
    host.command_result = [](const std::string& text) {
        return text.find("BAD") != std::string::npos;
    };
    EXPECT_EQ(run_program(host), 1);
    EXPECT_EQ(host.row_text(2), "Copied GOOD to T");
    EXPECT_EQ(host.row_text(3), "Failed BAD to T");
    // A failed job's words have attribute 12 in place of 10; the names keep 15.
    EXPECT_EQ(host.attr_at(3, 1), 12);
    EXPECT_EQ(host.attr_at(3, 8), 15);
    EXPECT_EQ(host.attr_at(3, 11), 12);
    EXPECT_EQ(host.attr_at(3, 15), 15);
}

TEST(Run, InterpreterThatCannotStartStopsAtTheFirstDueLine) {
    FakeHost host({80, 25}, {1, 1});
    host.command_start_error = kIllegalFunctionCall;
    host.stdin_console = false;
    host.files["C:marloven.cfg"] = due_line("A", "B") + due_line("C", "D");
    EXPECT_EQ(run_program(host), 255);
    // The attempt is recorded although the interpreter did not start, and the second due line is
    // never tried. A command that runs and fails is a failed job; one that cannot start is a
    // run-time error, with status 255 and no line for the job.
    EXPECT_EQ(host.commands_run.size(), 1u);
    EXPECT_EQ(host.row_text(2), "");
    EXPECT_EQ(host.row_text(3).substr(0, 21), "Illegal function call");
}

TEST(Run, BreakDuringTheCountdownWritesBreakAfterTheLineAndPrompts) {
    FakeHost host({80, 25}, {1, 1});
    host.set_clock(10, 0, 1, 200);
    host.files["C:marloven.cfg"] = due_line("A", "B");
    host.break_at(2500);
    // The break comes at 2500 ms, in the countdown, so this later key is left to answer the exit
    // prompt.
    host.key_at(4000, "x");
    EXPECT_EQ(run_program(host), 0);
    EXPECT_EQ(host.row_text(4),
              "Displaying for  7  seconds,  or press any key to continue...  *Break*");
    EXPECT_EQ(host.row_text(5), "Hit any key to return to system");
    EXPECT_EQ(host.visible_cursor().row, 6);
    EXPECT_EQ(host.row_text(7), ""); // no credit line
    EXPECT_TRUE(host.restored);
}

// The commands hear once that no more jobs come, after the last one and before the run shows
// its end (the countdown, the line that nothing was due, the error that ended the pass),
// however the pass ended.
TEST(Run, TheCommandsHearOnceThatTheJobsAreDoneBeforeTheRunShowsItsEnd) {
    struct Case {
        const char* what;
        std::string schedule;
        int start_error; // the interpreter cannot be started: the pass ends at its first job
        char first;      // the first character of the run's end, at column 1
        std::size_t jobs_run;
    } cases[] = {
        {"jobs done", due_line("A", "B") + due_line("C", "D"), 0, 'D', 2},
        {"nothing due", "", 0, 'N', 0},
        {"an error that ends the pass", due_line("A", "B") + due_line("C", "D"),
         kIllegalFunctionCall, 'I', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host({80, 25}, {1, 1});
        host.files["C:marloven.cfg"] = c.schedule;
        host.command_start_error = c.start_error;
        // Takes the count of end calls as each command runs. A 0 for each proves that none came
        // early.
        std::vector<int> heard_during_jobs;
        host.command_result = [&](const std::string&) {
            heard_during_jobs.push_back(host.jobs_ended);
            return 0;
        };
        // -1 stands for an end not yet seen. The hook keeps the count at the first match alone, so
        // a later character cannot overwrite it. The report lines begin with C, so none of them is
        // taken for the D of the countdown.
        int heard_at_end = -1;
        host.on_put = [&](int, int col, std::uint8_t ch) {
            if (col == 1 && ch == c.first && heard_at_end < 0) heard_at_end = host.jobs_ended;
        };
        host.set_clock(10, 0, 1, 200);
        // The countdown is over well before 20 seconds, so it runs out by itself; the key is for
        // the exit prompt in the case that ends with an error.
        host.key_at(20000, "x");
        run_program(host);
        // A vector of jobs_run zeros, so the number of commands is checked too. It is empty where
        // the interpreter cannot start, as no command gets as far as giving a result.
        EXPECT_EQ(heard_during_jobs, std::vector<int>(c.jobs_run, 0));
        EXPECT_EQ(heard_at_end, 1);
        EXPECT_EQ(host.jobs_ended, 1);
    }
}

// A break never turns a failed copy into success: dismissing the countdown with Ctrl+C after
// a copy failed still ends with status 1.
TEST(Run, BreakAfterAFailedCopyStillEndsWithStatus1) {
    // Status 0 is run as well, to show that the break alone leaves the run at 0 and that the 1
    // comes from the failed copy.
    for (int command_status : {0, 1}) {
        FakeHost host({80, 25}, {1, 1});
        host.set_clock(10, 0, 1, 200);
        host.files["C:marloven.cfg"] = due_line("A", "B");
        host.command_result = [command_status](const std::string&) { return command_status; };
        host.break_at(2500);
        host.key_at(4000, "x");
        EXPECT_EQ(run_program(host), command_status) << command_status;
        EXPECT_EQ(host.row_text(2), command_status ? "Failed A to B" : "Copied A to B");
        EXPECT_EQ(host.row_text(5), "Hit any key to return to system");
    }
}

// A report that could not be written is not a success: one line on standard error, and
// status 1 where the run would have ended with 0; a higher status stays.
TEST(Run, AReportThatCouldNotBeWrittenEndsWithStatus1) {
    struct Case {
        std::string schedule;
        int command_status, want;
    } cases[] = {{"", 0, 1}, {due_line("A", "B"), 0, 1}, {due_line("A", "B"), 1, 1}};
    // Standard error must hold the same line in each case, also where the failed copy has already
    // made the status 1.
    for (const Case& c : cases) {
        FakeHost host;
        host.stdout_console = false;
        host.stdin_console = false;
        host.input_ends = true;
        host.files["C:marloven.cfg"] = c.schedule;
        host.command_result = [&c](const std::string&) { return c.command_status; };
        host.output_failure = "No space left on device";
        EXPECT_EQ(run_program(host), c.want) << c.schedule;
        EXPECT_EQ(host.stderr_bytes, "marloven: the report could not be written to standard "
                                     "output: No space left on device\n");
    }
    FakeHost missing; // no schedule: the run-time error's 255 stays
    missing.stdout_console = false;
    missing.output_failure = "Broken pipe";
    EXPECT_EQ(run_program(missing), 255);
}

// An argument that names no drive selects nothing: a line on standard error says so and
// where the schedule is read from; the run goes on as before.
TEST(Run, AnArgumentThatIsNoDriveIsNamedOnStandardError) {
    // The first argument has no colon in position two, so drive C stays current. "D:" is the
    // counterpart that does select a drive and must leave standard error empty.
    for (const char* arg : {"/home/me/marloven", "D:"}) {
        FakeHost host;
        host.stdout_console = false;
        host.args = {arg};
        host.drive_dirs['D'] = "";
        host.files["C:marloven.cfg"] = "";
        // Both drives have an empty schedule, so either argument leads to the same report and the
        // cases differ in standard error alone.
        host.files["D:marloven.cfg"] = "";
        EXPECT_EQ(run_program(host), 0) << arg;
        EXPECT_NE(host.stdout_bytes.find("No files needed"), std::string::npos) << arg;
        if (std::string(arg) == "D:")
            EXPECT_EQ(host.stderr_bytes, "");
        else
            EXPECT_EQ(host.stderr_bytes,
                      "marloven: the argument /HOME/ME/MARLOVEN selects a drive only (as D: "
                      "does); the schedule is read from C:\\marloven.cfg\n");
    }
}

// After a run-time error report, one line on standard error names what failed and how to
// mend it.
TEST(Run, RunTimeErrorsNameTheFileAndTheFixOnStandardError) {
    struct Case {
        const char* arg;
        int open_error; // at the schedule's open, 0: the file is missing
        const char* hint;
    } cases[] = {
        {"", 0,
         "marloven: there is no marloven.cfg in C:\\WORK\\ (the current directory of drive "
         "C:): start marloven in the directory that holds it, or name its drive\n"},
        {"", kPathFileAccessError,
         "marloven: C:\\WORK\\marloven.cfg cannot be read: it is a directory, or read "
         "permission is missing\n"},
        {"Q:", 0,
         "marloven: drive Q: does not exist here (on Linux and macOS, MARLOVEN_DRIVE_Q gives a "
         "drive letter its root directory)\n"},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.stdout_console = false;
        // Gives drive C a current directory, so that the hints have a full path to show:
        // C:\WORK\marloven.cfg.
        host.drive_dirs['C'] = "WORK";
        if (*c.arg) host.args = {c.arg};
        // With 0 nothing is set, and the open fails because the test puts no schedule on the host.
        // Q: has no entry in drive_dirs, so that case fails at the drive.
        if (c.open_error) host.open_errors["C:marloven.cfg"] = c.open_error;
        EXPECT_EQ(run_program(host), 255) << c.arg;
        EXPECT_EQ(host.stderr_bytes, c.hint) << c.arg;
    }
    FakeHost nowhere; // the working directory below no drive's root
    nowhere.stdout_console = false;
    nowhere.no_directory = true;
    EXPECT_EQ(run_program(nowhere), 255);
    // rfind from position 0 can match at the very start alone, so this checks how the text begins
    // and leaves its rest open.
    EXPECT_EQ(nowhere.stderr_bytes.rfind("marloven: the working directory lies below no drive's "
                                         "root",
                                         0),
              0u)
        << nowhere.stderr_bytes;
}

TEST(Run, BreakWithRedirectedOutputIsJustTheWord) {
    FakeHost host;
    host.stdout_console = false;
    host.files["C:marloven.cfg"] = "";
    // The break is there before the opening line end is written, so the word stands alone: no line
    // end on either side and no exit prompt.
    host.break_at(0);
    EXPECT_EQ(run_program(host), 0);
    EXPECT_EQ(host.stdout_bytes, "*Break*");
}

TEST(Run, PauseHoldsTheRunUntilAKey) {
    FakeHost host;
    host.stdout_console = false;
    host.files["C:marloven.cfg"] = "";
    // The pause holds the run before its first output. The clock shows that it waited for the key
    // at 3000 ms, and the output then begins as in a run without a pause.
    host.pause_at(0);
    host.key_at(3000, "q");
    EXPECT_EQ(run_program(host), 0);
    EXPECT_GE(host.elapsed_ms(), 3000);
    EXPECT_EQ(host.stdout_bytes.substr(0, 5), "\r\nNo ");
}

TEST(SwitchDrive, OnlyAColonInPositionTwoNamesADrive) {
    // The colon must be the second character: "AB:" has it third, ":X" first, and in "\tD:" the
    // tab pushes it to third place. What follows it does not matter, so "D: NOW" and "D:X:Y" both
    // select D.
    struct Case {
        const char* path;
        char drive_after;
    } cases[] = {
        {"", 'C'},       {"D:", 'D'},   {"D:\\BACKUP\\DAILY", 'D'},
        {"C:", 'C'},     {"D", 'C'},    {"\\DATA", 'C'},
        {"AB:", 'C'},    {":X", 'C'},   {"D:X:Y", 'D'},
        {"D: NOW", 'D'}, {"\tD:", 'C'},
    };
    for (const Case& k : cases) {
        // A new host for each path starts on drive C again, so one case's switch cannot pass for
        // the next one's.
        FakeHost host;
        host.drive_dirs['D'] = "";
        Runtime rt(host);
        switch_drive(rt, k.path);
        EXPECT_EQ(host.drive, k.drive_after) << k.path;
    }
}

TEST(Run, TheWorkingDriveIsCurrentForTheScheduleAndTheStartDriveAfter) {
    FakeHost host;
    host.stdout_console = false;
    host.drive_dirs['D'] = "";
    // Small letters and blanks around the argument do not keep it from selecting D, though the
    // colon is then not the second character as typed. The directory after the drive plays no part
    // in finding the schedule.
    host.args = {"  d:\\backup\\daily   "};
    host.files["D:marloven.cfg"] = due_line("X", "Y");
    // Starts as 0, so that a run which made no copy would fail the check below.
    char drive_during_copy = 0;
    host.command_result = [&](const std::string&) {
        drive_during_copy = host.drive;
        return 0;
    };
    host.input_ends = true;
    host.stdin_console = false;
    EXPECT_EQ(run_program(host), 0);
    EXPECT_EQ(drive_during_copy, 'D');
    // The copy ran on D, so this shows that the run went back to the drive it started from.
    EXPECT_EQ(host.drive, 'C');
}

// No schedule is put on D, so the run fails after the switch. An error leaves without the way back
// to the start drive that a run without errors takes.
TEST(Run, AFailureAfterTheSwitchLeavesTheWorkingDriveCurrent) {
    FakeHost host;
    host.stdout_console = false;
    host.drive_dirs['D'] = "";
    host.args = {"D:"};
    EXPECT_EQ(run_program(host), 255);
    EXPECT_EQ(host.drive, 'D');
}

} // namespace
} // namespace marloven
