// What a newcomer meets first: --check with a drive on either side, arguments starting with
// "--" that are no form (nothing is read or copied), and a terminal that takes no sequences
// (TERM=dumb).
#include <regex>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

// Drive D holds a schedule with one job due today, whose source is there, and one whose source
// slipped into column 7; the start directory holds one due job of its own.
class FirstUse : public E2eTest {
  protected:
    RecordingInterpreter interpreter{tmp};
    std::string drive_d = tmp.make_dir("d");

    void SetUp() override {
        write_schedule({schedule_line("12-31", "START.SRC", "START.TGT")});
        write_schedule({"; drive D", schedule_line("12-31", "D.SRC", "D.TGT"),
                        "12-31 C:\\LEDGER\\MONTH.DAT" + std::string(21, ' ') + "E:\\MONTH.DAT"},
                       "d");
        tmp.write_file("d/D.SRC", "d");
    }

    template <typename Options> Options with_drive(Options o) {
        o.env["COMSPEC"] = interpreter.path();
        o.env["MARLOVEN_DRIVE_D"] = drive_d;
        return o;
    }
};

const char* const kDriveCheck =
    "line 2: source: D.SRC\r\n"
    "line 2: target: D.TGT\r\n"
    "line 2: command: copy D.SRC D.TGT > NUL\r\n"
    "line 3: source: :\\LEDGER\\MONTH.DAT\r\n"
    "line 3: target: E:\\MONTH.DAT\r\n"
    "line 3: command: copy :\\LEDGER\\MONTH.DAT E:\\MONTH.DAT > NUL\r\n"
    "line 3: text in columns 6-7 is ignored\r\n"
    "line 3: warning: the source is cut at column 8: the \"C\" before it is lost\r\n"
    "line 3: warning: the source :\\LEDGER\\MONTH.DAT does not exist now\r\n"
    "2 job lines, 1 comment lines\r\n"
    "problems 1, warnings 2, notes 0\r\n"
    "Due in the next seven days:\r\n"
    "  12-31  line 2: D.SRC to D.TGT\r\n"
    "  12-31  line 3: :\\LEDGER\\MONTH.DAT to E:\\MONTH.DAT\r\n"
    "  01-01  nothing due\r\n  01-02  nothing due\r\n  01-03  nothing due\r\n"
    "  01-04  nothing due\r\n  01-05  nothing due\r\n  01-06  nothing due\r\n";

TEST_F(FirstUse, CheckWithADriveOnEitherSideChecksThatDriveAndCopiesNothing) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--check", "D:"}, {"D:", "--check"}, {"--CHECK d:"}, {"--check", "d:\\sub"}}) {
        RunOptions o = with_drive(plain_options());
        o.args = args;
        PlainResult r = run_plain(o);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(describe(r.exit), "exit status 1"); // a line that loses text
        EXPECT_EQ(r.out, kDriveCheck);
        EXPECT_TRUE(interpreter.calls().empty());
    }
}

TEST_F(FirstUse, CheckOnTheScreenCopiesNothingAndLeavesTheScreenForThePrompt) {
    PtyOptions o = with_drive(pty_options());
    o.args = {"--check", "D:"};
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(1), s);
    EXPECT_EQ(s.row_text(1), "line 2: source: D.SRC") << s.screen_text();
    EXPECT_EQ(s.row_text(7), "line 3: text in columns 6-7 is ignored");
    EXPECT_EQ(s.row_text(10), "2 job lines, 1 comment lines");
    EXPECT_EQ(s.row_text(13), "  12-31  line 2: D.SRC to D.TGT");
    EXPECT_EQ(s.cursor(), (Pos{21, 1}));
    EXPECT_TRUE(interpreter.calls().empty());
}

TEST_F(FirstUse, UnknownOptionsShowTheUsageEndWithTwoAndCopyNothing) {
    const std::string usage = "Usage: marloven [D:]          read marloven.cfg from drive D's "
                              "current directory\r\n";
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--chek"}, {"--check", "D:", "now"}, {"D:", "--verbose"}, {"--help", "D:"}}) {
        RunOptions o = with_drive(plain_options());
        o.args = args;
        PlainResult r = run_plain(o);
        std::string tail;
        for (const auto& a : args)
            tail += (tail.empty() ? "" : " ") + a;
        for (char& ch : tail)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        SCOPED_TRACE(tail);
        EXPECT_EQ(describe(r.exit), "exit status 2");
        EXPECT_EQ(r.out.rfind("unknown option " + tail + "\r\n" + usage, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("Copied"), std::string::npos);
        EXPECT_TRUE(interpreter.calls().empty());
    }
}

// What the terminal receives before the countdown's second draw: the program's CR LF line
// ends, each line feed made CR LF again by the terminal's own output processing.
const char* const kReportAndFirstDraw =
    "\r\r\nCopied START.SRC to START.TGT\r\r\n\r\r\nDisplaying for  10  seconds, ";

// TERM=dumb: the redirected form on the terminal; the countdown stays on one line.
class DumbTerminal : public FirstUse {
  protected:
    PtyOptions dumb() {
        PtyOptions o = with_drive(pty_options());
        o.env["TERM"] = "dumb";
        return o;
    }
};

TEST_F(DumbTerminal, NoSequencesNoQueriesOneCountdownLineAndAKeyEndsIt) {
    PtyScreen s(dumb());
    ASSERT_TRUE(s.wait_for_text("Displaying for  8 ", 8000ms)) << s.screen_text();
    s.type("k");
    expect_exit(s.wait_exit(), exit_code(0), s);

    const std::string out = s.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no sequence and no cursor query";
    EXPECT_EQ(out.rfind(kReportAndFirstDraw, 0), 0u) << out;
    EXPECT_NE(out.find("\rDisplaying for  9  seconds,"), std::string::npos)
        << "each draw goes back to the start of the line";
    EXPECT_EQ(s.row_text(2), "Copied START.SRC to START.TGT") << s.screen_text();
    EXPECT_EQ(s.fg(2, 1), -1) << "no colours";
    EXPECT_EQ(s.row_text(3), "");
    int countdown_rows = 0;
    for (int row = 1; row <= s.rows(); ++row)
        countdown_rows += s.row_text(row).find("Displaying") != std::string::npos;
    EXPECT_EQ(countdown_rows, 1) << s.screen_text();
    EXPECT_TRUE(std::regex_match(
        s.row_text(4),
        std::regex("Displaying for  [87]  seconds,  or press any key to continue\\.\\.\\.")))
        << s.screen_text();
    EXPECT_EQ(s.row_text(5), "");
    EXPECT_EQ(s.row_text(6), credit_line(kDiamond));
    EXPECT_EQ(s.cursor(), (Pos{7, 1}));
    EXPECT_TRUE(same_settings(s.settings_now(), s.settings_at_start()))
        << describe_settings(s.settings_now());
}

TEST_F(DumbTerminal, WithInputRedirectedTooNothingAsksTheTerminal) {
    PtyOptions o = dumb();
    o.input = Input::null; // the countdown ends at its first poll
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.output(), std::string(kReportAndFirstDraw) + " or press any key to continue...  ");
    EXPECT_EQ(interpreter.calls().size(), 1u);
}

} // namespace
} // namespace marloven::testing
