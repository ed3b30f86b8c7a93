// The run log on the fake host: its lines as a run leaves them, how each kind of end is
// written, and that a run without the setting, or a form such as --help, writes none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/driver.h"
#include "run/run_log.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using testing::FakeHost;

// LoggedRun sets this as MARLOVEN_LOG, and the tests use it again as the key into host.logs, so a
// log written under another name would read as no log at all.
const std::string kLog = "/home/ann/marloven/marloven.log";

// The date 12-31 agrees with the date in the expected lines, 2026-12-31, so the job is due without
// a test setting the date. The line end is part of the text, which lets a test join several lines
// with +.
std::string due_line(const std::string& source, const std::string& target) {
    return testing::schedule_line("12-31", source, target) + "\r\n";
}

// A run with the log on at 07:30:00 on 31 December, output redirected.
struct LoggedRun {
    FakeHost host;
    // Sets up the host but does not start the run, so a test can still change the schedule, the
    // arguments or the setting before it calls run().
    LoggedRun() {
        host.stdout_console = false;
        host.stdin_console = false;
        host.set_clock(7, 30, 0, 0);
        host.env["MARLOVEN_LOG"] = kLog;
    }
    int run() { return run_program(host); }
    // Gives the log one element a line, without the line ends. A log that was never made and an
    // empty one both give an empty vector, so the test for no log at all looks at host.logs
    // instead.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        auto it = host.logs.find(kLog);
        if (it == host.logs.end()) return out;
        const std::string& text = it->second;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            EXPECT_NE(end, std::string::npos) << "a line without its line end: " << text;
            // The check above does not stop the test, so the loop must still come to an end: with
            // end left at npos, end + 1 would wrap to 0 and the same text would be read for ever.
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
};

TEST(RunLog, ARunWithACopyAndAFailure) {
    LoggedRun r;
    // The comment between the two due lines is no job, hence jobs=2 in the end line.
    r.host.files["C:marloven.cfg"] =
        due_line("notes", "D:\\SAVE") + "; a comment\r\n" + due_line("gone.txt", "D:\\SAVE");
    r.host.command_result = [](const std::string& c) {
        return c.find("gone") != std::string::npos ? 1 : 0;
    };
    // Both reports are counted, so the failed copy shows files=0 bytes=0 too. The note gets a line
    // of its own below its job's: in "note notes: 2 subdirectories", the second word is the job's
    // source.
    r.host.command_report = [](const std::string& c) {
        CommandReport report;
        report.counted = true;
        if (c.find("gone") != std::string::npos) {
            report.reason = "File not found - gone.txt";
        } else {
            report.files = 3;
            report.bytes = 12345;
            report.notes = {"2 subdirectories not copied: work, old"};
        }
        return report;
    };
    EXPECT_EQ(r.run(), 1);
    const std::string version = MARLOVEN_VERSION;
    // No key comes, so the countdown runs its ten seconds: the end line is stamped 07:30:10, the
    // others 07:30:00.
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{
                  "2026-12-31 07:30:00 start drive=C: dir=C:\\ version=" + version,
                  "2026-12-31 07:30:00 Copied notes to D:\\SAVE files=3 bytes=12345",
                  "2026-12-31 07:30:00 note notes: 2 subdirectories not copied: work, old",
                  "2026-12-31 07:30:00 Failed gone.txt to D:\\SAVE files=0 bytes=0 "
                  "reason=File not found - gone.txt",
                  "2026-12-31 07:30:10 end status=1 jobs=2 copied=1 failed=1 how=normal"}));
    EXPECT_EQ(r.host.stderr_bytes, "");
}

TEST(RunLog, AnOutsideInterpreterGivesNoCountsAndItsStatusAsTheReason) {
    LoggedRun r;
    r.host.files["C:marloven.cfg"] = due_line("a", "b");
    r.host.command_result = [](const std::string&) { return 2; };
    r.host.command_report = [](const std::string&) {
        // counted is left as it is made, and the line then has no files= or bytes=. That keeps
        // counts nobody knows apart from the zeros of a counted copy that failed.
        CommandReport report;
        report.reason = "the command ended with exit status 2";
        return report;
    };
    EXPECT_EQ(r.run(), 1);
    ASSERT_EQ(r.lines().size(), 3u);
    EXPECT_EQ(r.lines()[1],
              "2026-12-31 07:30:00 Failed a to b reason=the command ended with exit status 2");
}

TEST(RunLog, TheWorkingDriveAndItsDirectoryStartTheLog) {
    LoggedRun r;
    r.host.args = {"D:"};
    r.host.drive_dirs['D'] = "SAVE\\DAILY";
    // The schedule exists but is empty: that is status 0 and no countdown, so the end line has the
    // same second as the start line.
    r.host.files["D:marloven.cfg"] = "";
    EXPECT_EQ(r.run(), 0);
    ASSERT_EQ(r.lines().size(), 2u);
    EXPECT_EQ(r.lines()[0], "2026-12-31 07:30:00 start drive=D: dir=D:\\SAVE\\DAILY version=" +
                                std::string(MARLOVEN_VERSION));
    EXPECT_EQ(r.lines()[1], "2026-12-31 07:30:00 end status=0 jobs=0 copied=0 failed=0 how=normal");
}

TEST(RunLog, EachWayOfEndingIsNamed) {
    struct Case {
        const char* name;
        std::string schedule; // empty: no schedule file
        long break_ms;        // a break at this clock time, -1 for none
        int status;
        std::string end; // the end line after its time
    };
    const Case cases[] = {
        {"nothing due", "; none\r\n", -1, 0, "end status=0 jobs=0 copied=0 failed=0 how=normal"},
        {"break at the countdown", due_line("a", "b"), 3000, 0,
         "end status=0 jobs=1 copied=1 failed=0 how=break"},
        {"missing schedule", "", -1, 255,
         "end status=255 jobs=0 copied=0 failed=0 how=error 53 File not found at address "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedRun r;
        // An empty text leaves the file out altogether, which is what brings error 53; a file
        // holding a comment alone is a run with nothing due.
        if (!c.schedule.empty()) r.host.files["C:marloven.cfg"] = c.schedule;
        if (c.break_ms >= 0) r.host.break_at(c.break_ms);
        EXPECT_EQ(r.run(), c.status);
        const std::vector<std::string> lines = r.lines();
        ASSERT_GE(lines.size(), 2u);
        // The date, the time and the blank after each take 20 characters, so the line's own text
        // begins at position 20.
        EXPECT_EQ(lines.front().substr(20, 6), "start ");
        // The time of the end and the text after it; an error's address varies with the source.
        const std::string end = lines.back().substr(20);
        EXPECT_EQ(end.substr(0, c.end.size()), c.end);
        // The address takes nine characters, so its length is checked in place of its text. The
        // other ends must match whole.
        if (c.status == 255)
            EXPECT_EQ(end.size(), c.end.size() + 9) << end;
        else
            EXPECT_EQ(end, c.end);
    }
}

TEST(RunLog, ABreakAfterAFailedCopyEndsWithStatusOne) {
    LoggedRun r;
    r.host.files["C:marloven.cfg"] = due_line("a", "b");
    r.host.command_result = [](const std::string&) { return 1; };
    // Two seconds in, the copy has failed and the countdown is running, so the end line is stamped
    // 07:30:02. The break alone would give status 0.
    r.host.break_at(2000);
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.lines().back(),
              "2026-12-31 07:30:02 end status=1 jobs=1 copied=0 failed=1 how=break");
}

TEST(RunLog, TheLineForASignalFollowsTheCountsAndGoesAtTheEnd) {
    LoggedRun r;
    r.host.files["C:marloven.cfg"] = due_line("a", "b") + due_line("c", "d");
    std::vector<std::string> seen; // the signal line at each command
    r.host.command_result = [&](const std::string&) {
        // Runs while the command does, so it sees the line as it stands in mid-job. The job under
        // way is not counted yet: jobs=0 at the first command, jobs=1 copied=1 at the second.
        seen.push_back(r.host.signal_line_path + "|" + r.host.signal_line);
        // The line above has already added to seen, so a size of 1 means the first command, which
        // succeeds; the second fails. No command follows that failure, so neither recorded line
        // counts it.
        return seen.size() == 1 ? 0 : 1;
    };
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        kLog + "|end status=signal jobs=0 copied=0 failed=0 how=signal ",
                        kLog + "|end status=signal jobs=1 copied=1 failed=0 how=signal "}));
    EXPECT_EQ(r.host.signal_line_path, ""); // none once the end line is written
}

TEST(RunLog, NoFileWithoutTheSettingOrForTheArgumentForms) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        std::string arg;
    };
    const Case cases[] = {{"not set", std::nullopt, ""},
                          {"set empty", "", ""},
                          {"--help", kLog, "--help"},
                          {"--version", kLog, "--version"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedRun r;
        // LoggedRun has already set the variable, so the case without it must take it out again.
        // Set but empty is a case of its own and must also mean no log.
        if (c.setting)
            r.host.env["MARLOVEN_LOG"] = *c.setting;
        else
            r.host.env.erase("MARLOVEN_LOG");
        if (!c.arg.empty()) r.host.args = {c.arg};
        r.host.files["C:marloven.cfg"] = due_line("a", "b");
        r.run();
        EXPECT_TRUE(r.host.logs.empty());
        EXPECT_EQ(r.host.signal_line_path, "");
    }
}

TEST(RunLog, ALogThatCannotBeWrittenIsSaidOnStandardErrorAndFailsTheRun) {
    LoggedRun r;
    r.host.files["C:marloven.cfg"] = due_line("a", "b");
    // The whole of standard error is compared below, so the failure must be said once, though the
    // run has several lines to log.
    r.host.log_error = 28;
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.host.stderr_bytes,
              "marloven: the run log could not be written: " + kLog + ": full\n");
    EXPECT_EQ(r.host.commands_run.size(), 1u); // the copies are made all the same
}

TEST(RunLog, NamesWithControlBytesStayOnOneLine) {
    LoggedRun r;
    // The escape byte and the tab each become one question mark, while the printable "[2J" stays
    // as it is.
    r.host.files["C:marloven.cfg"] = due_line("a\x1b[2Jb", "c\td");
    EXPECT_EQ(r.run(), 0);
    ASSERT_EQ(r.lines().size(), 3u);
    EXPECT_EQ(r.lines()[1], "2026-12-31 07:30:00 Copied a?[2Jb to c?d");
}

TEST(RunLog, AFullLogIsRenamedOnceAndBegunAnew) {
    LoggedRun r;
    r.host.files["C:marloven.cfg"] = "";
    // The old log is kLogRotateBytes - 9 bytes with its line end, just below the limit, but the
    // start line needs more than the nine bytes left. So the renaming comes before that line: the
    // old log keeps its size, and the new one holds both the start and the end.
    r.host.logs[kLog] = std::string(kLogRotateBytes - 10, 'x') + "\n";
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.host.logs[kLog + ".1"].size(), kLogRotateBytes - 9);
    EXPECT_EQ(r.lines().size(), 2u);
}

} // namespace
} // namespace marloven
