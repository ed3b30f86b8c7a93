// Catching up across days the machine was off, under libfaketime: the real program with
// --catch-up or MARLOVEN_CATCH_UP makes each missed day's jobs once, keeps marloven.day
// beside the schedule only in that mode and only after a run that made every copy, and says
// in one line when that file cannot be used.
#include "e2e_support.h"

namespace marloven::testing {
namespace {

// Runs the program on chosen days against one schedule, so that the state file left by one run is
// what the next one finds.
class CatchUpRun : public E2eTest {
  protected:
    RecordingInterpreter interpreter{tmp};
    std::string state = tmp.at("start/marloven.day");

    // Stars in the key match any month or day, so DAILY is due on each date used here and M29
    // shares the 29th with D29.
    void SetUp() override {
        write_schedule({"; daily jobs", schedule_line("12-27", "D27", "T"),
                        schedule_line("**-**", "DAILY", "T"), schedule_line("12-28", "D28", "T"),
                        schedule_line("12-29", "D29", "T"), schedule_line("**-29", "M29", "T"),
                        schedule_line("12-30", "D30", "T"), schedule_line("12-31", "D31", "T")});
    }

    // The interpreter only records its commands, and the clock starts at 10:00:30 on the given
    // day. Passing an empty args runs without the option.
    RunOptions on(const char* day, std::vector<std::string> args = {"--catch-up"}) {
        RunOptions o = plain_options();
        o.env["COMSPEC"] = interpreter.path();
        o.faketime = std::string("@") + day + " 10:00:30";
        o.args = std::move(args);
        return o;
    }
    PtyOptions on_screen(const char* day) {
        PtyOptions o = pty_options();
        // Only the RunOptions part is replaced; what pty_options set for the terminal itself
        // stays.
        static_cast<RunOptions&>(o) = on(day);
        o.input = Input::null;
        return o;
    }
};

// With no state file the first run makes the 27th alone, then writes that day down as the point to
// catch up from.
TEST_F(CatchUpRun, ThreeMissedDaysAreMadeUpOnceEachJobInFileOrder) {
    EXPECT_EQ(describe(run_plain(on("2026-12-27")).exit), "exit status 0");
    EXPECT_EQ(read_file(state), "2026-12-27\r\n");
    EXPECT_EQ(interpreter.commands(),
              (std::vector<std::string>{"copy D27 T > NUL", "copy DAILY T > NUL"}));
    // Off on the 28th, 29th and 30th.
    PtyScreen s(on_screen("2026-12-31"));
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(1), "") << s.screen_text();
    // Days go in order and jobs in file order within a day: DAILY and D28 for the 28th, D29 and
    // M29 for the 29th, then D30 and D31. DAILY is due on all four days but is made only once.
    const char* made[] = {"DAILY", "D28", "D29", "M29", "D30", "D31"};
    for (int i = 0; i < 6; ++i)
        expect_report_line(s, 2 + i, "Copied ", made[i], "T", kLightGreen);
    // Six reports fill rows 2 to 7 and row 8 is empty. The interpreter's list also holds the two
    // commands of the first run, hence eight.
    EXPECT_TRUE(s.row_text(9).starts_with("Displaying for  10  seconds,")) << s.screen_text();
    EXPECT_EQ(interpreter.commands().size(), 8u);
    EXPECT_EQ(read_file(state), "2026-12-31\r\n");
    // The same day again: today's jobs only, as a run without the option.
    PlainResult again = run_plain(on("2026-12-31"));
    EXPECT_EQ(again.out.rfind("\r\nCopied DAILY to T\r\nCopied D31 to T\r\n\r\nDispl", 0), 0u)
        << again.out;
}

TEST_F(CatchUpRun, WithoutTheOptionNoFileIsWrittenAndTheSettingDoesAsTheOption) {
    PlainResult r = run_plain(on("2026-12-31", {}));
    EXPECT_EQ(describe(r.exit), "exit status 0");
    EXPECT_FALSE(file_exists(state));
    // The 40 characters reach through the empty line after the second report, so a third job would
    // show up here.
    EXPECT_EQ(r.out.substr(0, 40), "\r\nCopied DAILY to T\r\nCopied D31 to T\r\n\r\n");
    // The 28th counts as done, so D28 must not appear while the 29th and 30th are made up along
    // with today.
    tmp.write_file("start/marloven.day", "2026-12-28\r\n");
    RunOptions o = on("2026-12-31", {});
    o.env["MARLOVEN_CATCH_UP"] = "7";
    r = run_plain(o);
    EXPECT_EQ(r.out.rfind("\r\nCopied DAILY to T\r\nCopied D29 to T\r\nCopied M29 to T\r\n"
                          "Copied D30 to T\r\nCopied D31 to T\r\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(read_file(state), "2026-12-31\r\n");
}

TEST_F(CatchUpRun, AFailedCopyLeavesTheDayToBeMadeUpAgain) {
    write_schedule({schedule_line("**-**", "DAILY", "T"), schedule_line("12-30", "FAIL", "T")});
    tmp.write_file("start/marloven.day", "2026-12-29\r\n");
    EXPECT_EQ(describe(run_plain(on("2026-12-30")).exit), "exit status 1");
    // One failed copy holds the whole day back, although DAILY was copied: the file keeps the
    // 29th.
    EXPECT_EQ(read_file(state), "2026-12-29\r\n");
    write_schedule({schedule_line("**-**", "DAILY", "T"), schedule_line("12-30", "FIXED", "T")});
    PlainResult r = run_plain(on("2026-12-31"));
    EXPECT_EQ(describe(r.exit), "exit status 0");
    // The 30th is made up with the corrected line. DAILY is made again, once for both days, and
    // the 42 characters end with the empty line after the last report.
    EXPECT_EQ(r.out.substr(0, 42), "\r\nCopied DAILY to T\r\nCopied FIXED to T\r\n\r\n");
    EXPECT_EQ(read_file(state), "2026-12-31\r\n");
}

TEST_F(CatchUpRun, ADamagedOrLaterStateIsSaidOnTheFirstRow) {
    const std::pair<const char*, const char*> cases[] = {
        {"yesterday\r\n", "marloven.day is damaged: catching up from today only"},
        {"2027-03-01\r\n",
         "marloven.day holds 2027-03-01, a day after today: catching up from today only"},
    };
    for (const auto& [bytes, said] : cases) {
        // Written anew for each case, because the run before has replaced the file with today's
        // date.
        tmp.write_file("start/marloven.day", bytes);
        PtyScreen s(on_screen("2026-12-31"));
        expect_exit(s.wait_exit(), exit_code(0), s);
        EXPECT_EQ(s.row_text(1), said) << s.screen_text();
        // The message takes the first row, which is otherwise empty, so an empty row follows and
        // the reports begin on row 3 instead of 2.
        EXPECT_EQ(s.row_text(2), "");
        expect_report_line(s, 3, "Copied ", "DAILY", "T", kLightGreen);
        expect_report_line(s, 4, "Copied ", "D31", "T", kLightGreen);
        // Even a date later than today is overwritten, so the message does not come back on the
        // next run.
        EXPECT_EQ(read_file(state), "2026-12-31\r\n");
    }
}

} // namespace
} // namespace marloven::testing
