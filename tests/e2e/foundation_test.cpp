// The run as a whole: the nothing-due screen, the credit line, where output starts, a break,
// the terminal given back at every end, redirected output, and a missing schedule file.
#include <signal.h>

#include <regex>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

// Two groups of four upper-case hex digits, such as 0A1F:0040; lower case does not match. The
// value itself is not pinned, only its form. MissingScheduleRedirected spells the same pattern
// inside its own regex, so a change of form has to be made in both places.
const std::regex kAddress("[0-9A-F]{4}:[0-9A-F]{4}");

// The credit line on one row from column 1: fields in light blue, diamonds in light grey.
void expect_credit_row(const PtyScreen& s, int row) {
    // Puts the row number on each failure reported below, since callers expect the line on
    // different rows.
    SCOPED_TRACE("credit line on row " + std::to_string(row));
    int col = 1;
    for (int i = 0; i < 4; ++i) {
        // Each call returns the column after what it checked, so the next begins there. A
        // separator comes before every field but the first: four fields, three separators.
        if (i) col = expect_separator(s, row, col);
        col = expect_span(s, row, col, marloven::kCreditFields[i], kLightBlue);
    }
    EXPECT_EQ(col, 77) << "the credit line is 76 characters";
    // The spans check text and colour piece by piece; this compares the whole row, so stray text
    // after column 76 fails too.
    EXPECT_EQ(s.row_text(row), credit_line(kDiamond));
}

class Foundation : public E2eTest {};

// The program's first line end leaves row 1 empty, so the message is on row 2, a blank row follows
// and the credit line is on row 4. Its line end puts the cursor at row 5, column 1.
TEST_F(Foundation, NothingDueScreenAt80Columns) {
    write_schedule({});
    PtyScreen s(pty_options());
    expect_exit(s.wait_exit(), exit_code(0), s);

    EXPECT_EQ(s.row_text(1), "") << "the first line end";
    EXPECT_EQ(s.row_text(2), kNothingDue);
    expect_span(s, 2, 1, kNothingDue, kLightGreen);
    EXPECT_EQ(s.row_text(3), "");
    expect_credit_row(s, 4);
    for (int row = 5; row <= 25; ++row)
        EXPECT_EQ(s.row_text(row), "") << "row " << row;
    EXPECT_EQ(s.cursor(), (Pos{5, 1})) << s.screen_text();
    EXPECT_TRUE(s.cursor_visible());
}

TEST_F(Foundation, CommentsAndOtherDaysAreNothingDue) {
    // None of these lines may count as a job for 12-31: two comment marks, a date that starts one
    // column late, the day before, another month, a slash where the dash belongs, and an empty
    // line.
    write_schedule({"; a comment", "| another", " 12-31 in column 2 is a comment",
                    schedule_line("12-30", "A.DAT", "B.DAT"), schedule_line("01-12", "A", "B"),
                    schedule_line("12/31", "A", "B"), ""});
    RunOptions o = plain_options();
    RecordingInterpreter interpreter(tmp);
    o.env["COMSPEC"] = interpreter.path();
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), "exit status 0");
    // Redirected output carries the diamond as the single byte 04, where the terminal tests expect
    // kDiamond.
    EXPECT_EQ(r.out, "\r\n" + std::string(kNothingDue) + "\r\n\r\n" + credit_line("\x04") + "\r\n");
    EXPECT_TRUE(interpreter.calls().empty());
}

// The credit line breaks only after a diamond, never inside a field, so its 76 characters take
// rows 4 to 6 and the cursor ends on row 7.
TEST_F(Foundation, CreditLineTakesThreeRowsAt40Columns) {
    write_schedule({});
    PtyOptions o = pty_options();
    o.cols = 40;
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);

    EXPECT_EQ(s.row_text(2), kNothingDue);
    EXPECT_EQ(s.row_text(3), "");
    const auto& f = marloven::kCreditFields;
    // Field 1, diamond, field 2, diamond | field 3, diamond | field 4.
    int col = expect_span(s, 4, 1, f[0], kLightBlue);
    col = expect_separator(s, 4, col);
    col = expect_span(s, 4, col, f[1], kLightBlue);
    // The returned column is dropped because this separator is the last thing on the row; field 3
    // starts again at column 1.
    expect_separator(s, 4, col);
    EXPECT_EQ(s.row_text(4),
              std::string(f[0]) + std::string(kDiamond) + f[1] + std::string(kDiamond));
    col = expect_span(s, 5, 1, f[2], kLightBlue);
    expect_separator(s, 5, col);
    EXPECT_EQ(s.row_text(5), std::string(f[2]) + std::string(kDiamond));
    expect_span(s, 6, 1, f[3], kLightBlue);
    EXPECT_EQ(s.row_text(6), f[3]);
    EXPECT_EQ(s.cursor(), (Pos{7, 1})) << s.screen_text();
}

// With the cursor on row 25 the screen first scrolls by one and output starts on row 24. The four
// line ends then scroll four more, five in all: "row 6" reaches row 1, "row 24" reaches row 19,
// and the output's empty first row moves from 24 to 20. "row 25" stays because it lies outside the
// area that scrolls.
TEST_F(Foundation, StartOnLastRowScrollsOnceAndNeverWritesLastRow) {
    write_schedule({});
    PtyOptions o = pty_options();
    for (int row = 1; row <= 25; ++row)
        o.prefill.push_back("row " + std::to_string(row));
    o.start_row = 25;
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);

    // One scroll at first use and four line ends on the bottom row of the print area.
    EXPECT_EQ(s.row_text(25), "row 25") << s.screen_text();
    EXPECT_EQ(s.row_text(1), "row 6") << s.screen_text();
    EXPECT_EQ(s.row_text(19), "row 24") << s.screen_text();
    EXPECT_EQ(s.row_text(20), "") << "output began on the row above the last\n" << s.screen_text();
    EXPECT_EQ(s.row_text(21), kNothingDue);
    EXPECT_EQ(s.row_text(22), "");
    expect_credit_row(s, 23);
    EXPECT_EQ(s.row_text(24), "");
    EXPECT_EQ(s.cursor(), (Pos{24, 1})) << s.screen_text();
}

// The same layout as on an empty screen, moved down two rows: the first line end is on row 3, so
// the message is on row 4 and the credit line on row 6.
TEST_F(Foundation, StartInMidScreenKeepsEarlierOutput) {
    write_schedule({});
    PtyOptions o = pty_options();
    o.prefill = {"$ earlier", "$ marloven"};
    o.start_row = 3;
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(1), "$ earlier");
    EXPECT_EQ(s.row_text(2), "$ marloven");
    EXPECT_EQ(s.row_text(3), "");
    EXPECT_EQ(s.row_text(4), kNothingDue);
    expect_credit_row(s, 6);
    EXPECT_EQ(s.cursor(), (Pos{7, 1}));
}

// NO_COLOR set and non-empty: the same text with no colour at all; empty: colours as usual.
struct ColourCase {
    const char* no_color;
    bool coloured;
    // GoogleTest finds this by argument lookup and uses it to show the parameter in failure
    // messages; without it the struct would be printed as raw bytes.
    friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << '"' << c.no_color << '"'; }
};
class NoColor : public E2eTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(NoColor, DecidesWhetherColoursAreSent) {
    write_schedule({});
    PtyOptions o = pty_options();
    o.env["NO_COLOR"] = GetParam().no_color;
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(2), kNothingDue);
    EXPECT_EQ(s.row_text(4), credit_line(kDiamond));
    if (GetParam().coloured) {
        EXPECT_EQ(s.fg(2, 1), kLightGreen);
        EXPECT_EQ(s.fg(4, 1), kLightBlue);
    } else {
        // Rows 2 and 4 are the ones with text, and 76 columns cover the whole credit line. A
        // foreground of -1 means no colour was set. ASSERT stops at the first wrong cell instead
        // of reporting up to 152 of them.
        for (int row : {2, 4})
            for (int col = 1; col <= 76; ++col)
                ASSERT_EQ(s.fg(row, col), -1) << "row " << row << " column " << col;
        // The raw output is searched as well, because a colour that is set and reset before any
        // text is drawn would leave no trace in the cells.
        EXPECT_FALSE(std::regex_search(s.output(), std::regex("\x1b\\[[0-9;]*m")))
            << "no colour sequence at all";
    }
}

INSTANTIATE_TEST_SUITE_P(Foundation, NoColor,
                         ::testing::Values(ColourCase{"1", false}, ColourCase{"", true}),
                         [](const auto& info) {
                             // Test names within a suite must be unique, and this one depends on
                             // the flag alone, so a second case with the same flag would need
                             // another naming rule.
                             return std::string(info.param.coloured ? "Empty" : "Set");
                         });

TEST_F(Foundation, CtrlCDuringCountdownBreaksWithExitPrompt) {
    write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
    RecordingInterpreter interpreter(tmp);
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter.path();
    PtyScreen s(o);
    // Ctrl+C must wait for the countdown: sent while the copy still runs, it would go to the
    // command, as the next test shows.
    ASSERT_TRUE(s.wait_for_text("Displaying for ")) << s.screen_text();
    s.type("\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*")) << s.screen_text();
    auto end = s.answer_exit_prompt();
    expect_exit(end, exit_code(0), s);

    // The copy was reported before the break, and the run still ends with status 0.
    EXPECT_EQ(s.row_text(2), "Copied A.DAT to B.DAT");
    // "*Break*" right after the countdown line's text, no line end before it.
    EXPECT_TRUE(std::regex_match(
        s.row_text(4), std::regex("Displaying for  (10|[0-9])  seconds,  or press any key to "
                                  "continue\\.\\.\\.  \\*Break\\*")))
        << s.screen_text();
    EXPECT_EQ(s.row_text(5), kExitPrompt) << "the prompt's own line end comes first";
    EXPECT_EQ(s.cursor(), (Pos{6, 1})) << s.screen_text();
    EXPECT_FALSE(s.contains(marloven::kCreditFields[1])) << "no credit line after a break";
}

TEST_F(Foundation, CtrlCWhileCopyRunsGoesToTheCommand) {
    // The interpreter takes a second; Ctrl+C then is the command's, and the run goes on.
    write_schedule({schedule_line("12-31", "SLOW.DAT", "B.DAT")});
    RecordingInterpreter interpreter(tmp);
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter.path();
    // The program's input is one waiting byte instead of the terminal, which ends the countdown at
    // its first number; hence the "10" expected on row 4.
    o.input = Input::bytes;
    o.input_bytes = "x";
    PtyScreen s(o);
    // The interpreter's log appears once the command has started, so the Ctrl+C below cannot
    // arrive before the copy does.
    ASSERT_TRUE(s.wait_until([&] { return file_exists(interpreter.log()); }));
    s.type("\x03");
    // The interrupted command failed; the run reports it and goes on to its normal end.
    expect_exit(s.wait_exit(), exit_code(1), s);
    EXPECT_FALSE(s.contains("*Break*")) << s.screen_text();
    EXPECT_TRUE(s.contains("Failed SLOW.DAT to B.DAT")) << s.screen_text();
    EXPECT_TRUE(s.row_text(4).starts_with("Displaying for  10 ")) << s.screen_text();
    EXPECT_EQ(s.row_text(6), credit_line(kDiamond)) << s.screen_text();
}

// Every kind of end gives the terminal back as it was: settings, cursor, scroll region,
// colours.
enum class Ending { normal, user_break, run_error, input_ended, sigterm, sighup };
struct EndingCase {
    const char* name;
    Ending ending;
    friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
};
class TerminalGivenBack : public E2eTest, public ::testing::WithParamInterface<EndingCase> {};

// Each case steers the run to one kind of end, then compares the exit and the state of the
// terminal.
TEST_P(TerminalGivenBack, AfterEveryKindOfEnd) {
    const Ending ending = GetParam().ending;
    RecordingInterpreter interpreter(tmp);
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter.path();
    // No job gives the short normal run; a due job gives a countdown to interrupt. For run_error
    // no schedule is written at all, and the missing file is the error.
    if (ending == Ending::normal)
        write_schedule({});
    else if (ending != Ending::run_error)
        write_schedule({schedule_line("12-31", "A", "B")});
    if (ending == Ending::input_ended) o.input = Input::null;
    PtyScreen s(o);

    // Proves that the settings really changed during the run; otherwise a program that never
    // touched them would pass the final check. The normal and input_ended cases skip it, as they
    // run to their end without a pause.
    auto program_holds_terminal = [&] {
        EXPECT_FALSE(same_settings(s.settings_now(), s.settings_at_start()))
            << "the program runs with its own settings: " << describe_settings(s.settings_now());
    };
    std::optional<Exit> end;
    Exit want = exit_code(0);
    switch (ending) {
    case Ending::normal:
    case Ending::input_ended: end = s.wait_exit(); break;
    case Ending::user_break:
        ASSERT_TRUE(s.wait_for_text("Displaying for ")) << s.screen_text();
        program_holds_terminal();
        s.type("\x03");
        end = s.answer_exit_prompt();
        break;
    case Ending::run_error:
        ASSERT_TRUE(s.wait_for_text(kExitPrompt)) << s.screen_text();
        program_holds_terminal();
        end = s.answer_exit_prompt();
        want = exit_code(255);
        break;
    case Ending::sigterm:
    case Ending::sighup:
        ASSERT_TRUE(s.wait_for_text("Displaying for ")) << s.screen_text();
        program_holds_terminal();
        s.send_signal(ending == Ending::sigterm ? SIGTERM : SIGHUP);
        end = s.wait_exit();
        // The process must be seen to die from the signal itself, not to exit with a code, and
        // still have restored the terminal first.
        want = killed_by(ending == Ending::sigterm ? SIGTERM : SIGHUP);
        break;
    }
    // The exit comes first: the terminal can only be judged once the program has finished
    // restoring it.
    expect_exit(end, want, s);
    expect_terminal_given_back(s);
}

INSTANTIATE_TEST_SUITE_P(Foundation, TerminalGivenBack,
                         ::testing::Values(EndingCase{"Normal", Ending::normal},
                                           EndingCase{"Break", Ending::user_break},
                                           EndingCase{"RunError", Ending::run_error},
                                           EndingCase{"RedirectedInputEnded", Ending::input_ended},
                                           EndingCase{"Sigterm", Ending::sigterm},
                                           EndingCase{"Sighup", Ending::sighup}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Foundation, RedirectedOutputIsPlainBytes) {
    write_schedule({});
    PlainResult r = run_plain(plain_options());
    EXPECT_EQ(describe(r.exit), "exit status 0");
    EXPECT_EQ(r.out, "\r\n" + std::string(kNothingDue) + "\r\n\r\n" + credit_line("\x04") + "\r\n");
    EXPECT_EQ(r.err, "");
}

// No schedule is written. The pattern must match the whole output, so neither an exit prompt nor a
// credit line may follow the message.
TEST_F(Foundation, MissingScheduleRedirected) {
    PlainResult r = run_plain(plain_options());
    EXPECT_EQ(describe(r.exit), "exit status 255");
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex("\r\n\r\nFile not found in module MARLOVEN at address "
                                           "[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
        << r.out;
}

TEST_F(Foundation, MissingScheduleOnTerminalEndsWithExitPrompt) {
    PtyScreen s(pty_options());
    ASSERT_TRUE(s.wait_for_text(kExitPrompt)) << s.screen_text();
    // A short wait that is meant to run out: an empty result means the program is still running.
    EXPECT_FALSE(s.wait_exit(300ms).has_value()) << "the prompt waits for a key";
    expect_exit(s.answer_exit_prompt(), exit_code(255), s);

    EXPECT_EQ(s.row_text(1), "") << "the first line end";
    EXPECT_EQ(s.row_text(2), "") << "the report's own line end";
    std::smatch m;
    // The match results point into this string, so it needs a name and must outlive m; regex_match
    // does not accept a temporary here.
    std::string report = s.row_text(3);
    EXPECT_TRUE(std::regex_match(report, m,
                                 std::regex("File not found in module MARLOVEN at address (.*)")))
        << s.screen_text();
    // After a failed match m is empty, and the address check would only add a second, misleading
    // failure.
    if (!m.empty()) {
        EXPECT_TRUE(std::regex_match(m[1].str(), kAddress)) << m[1];
    }
    EXPECT_EQ(s.row_text(4), "");
    EXPECT_EQ(s.row_text(5), kExitPrompt);
    // Then, after the end, the line on standard error that names the file and the fix.
    EXPECT_EQ(s.row_text(6).rfind("marloven: there is no marloven.cfg in C:\\", 0), 0u)
        << s.screen_text();
    // That line can wrap, depending on its length, so only the column and a lower bound for the
    // row are fixed.
    EXPECT_EQ(s.cursor().col, 1) << s.screen_text();
    EXPECT_GT(s.cursor().row, 6) << s.screen_text();
    EXPECT_FALSE(s.contains(marloven::kCreditFields[1])) << "no credit line";
}

} // namespace
} // namespace marloven::testing
