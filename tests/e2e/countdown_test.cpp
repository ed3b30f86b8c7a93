// The countdown shown after a run that copied something: its draws and colours, and the
// ways it ends (to 0, a key, redirected input with a character, exhausted input).
#include <regex>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

constexpr int kCountdownRow = 4; // first line end, one report line, the countdown's empty line

// The countdown line on its row showing number, piece by piece with its colours.
void expect_countdown_line(const PtyScreen& s, int row, int number) {
    SCOPED_TRACE("countdown line showing " + std::to_string(number));
    int col = expect_span(s, row, 1, "Displaying for ", kGreen);
    EXPECT_EQ(col, 16);
    col = expect_span(s, row, col, " " + std::to_string(number) + " ", kBrightWhite);
    col = expect_span(s, row, col, " seconds, ", kGreen);
    col = expect_span(s, row, col, " or press any key to continue...  ", kLightGreen);
    EXPECT_EQ(col, number >= 10 ? 64 : 63);
}

// The number the countdown line shows now, or -1.
int shown_number(const PtyScreen& s) {
    return countdown_number(s, kCountdownRow);
}

class Countdown : public E2eTest {
  protected:
    RecordingInterpreter interpreter{tmp};

    PtyOptions one_copy() {
        write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
        PtyOptions o = pty_options();
        o.env["COMSPEC"] = interpreter.path();
        return o;
    }

    // After the countdown: one line end, an empty line, the credit line.
    void expect_closing_lines(const PtyScreen& s) {
        EXPECT_EQ(s.row_text(kCountdownRow + 1), "") << s.screen_text();
        EXPECT_EQ(s.row_text(kCountdownRow + 2), credit_line(kDiamond)) << s.screen_text();
        EXPECT_EQ(s.cursor(), (Pos{kCountdownRow + 3, 1})) << s.screen_text();
        EXPECT_FALSE(s.contains(kNothingDue));
    }
};

TEST_F(Countdown, RunsDownToZero) {
    PtyScreen s(one_copy());
    expect_exit(s.wait_exit(30000ms), exit_code(0), s);

    EXPECT_EQ(s.row_text(2), "Copied A.DAT to B.DAT");
    EXPECT_EQ(s.row_text(3), "") << "the countdown's empty line";
    const std::vector<int> want = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(drawn_numbers(s.output()), want);
    EXPECT_EQ(s.row_text(kCountdownRow),
              "Displaying for  0  seconds,  or press any key to continue...");
    expect_countdown_line(s, kCountdownRow, 0);
    // Column 63 keeps the blank that the first, longer draw wrote there: no stray dot.
    EXPECT_EQ(s.cell_text(kCountdownRow, 63), " ");
    EXPECT_EQ(s.cell_text(kCountdownRow, 64), " ");
    expect_closing_lines(s);
}

TEST_F(Countdown, KeyEndsItWithItsNumberShowing) {
    PtyScreen s(one_copy());
    ASSERT_TRUE(s.wait_for_text("Displaying for  8 ", 8000ms)) << s.screen_text();
    const int shown = shown_number(s);
    s.type("k");
    expect_exit(s.wait_exit(), exit_code(0), s);

    ASSERT_GE(shown, 0) << s.screen_text();
    EXPECT_LE(shown, 8);
    EXPECT_EQ(shown_number(s), shown) << "the number showing when the key came stays";
    expect_countdown_line(s, kCountdownRow, shown);
    const std::vector<int> drawn = drawn_numbers(s.output());
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), shown) << "no draw after the key";
    expect_closing_lines(s);
}

TEST_F(Countdown, RedirectedInputCharacterEndsItAfterFirstDraw) {
    PtyOptions o = one_copy();
    o.input = Input::bytes;
    o.input_bytes = "x";
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);

    EXPECT_EQ(drawn_numbers(s.output()), std::vector<int>{10});
    expect_countdown_line(s, kCountdownRow, 10);
    expect_closing_lines(s);
}

TEST_F(Countdown, ExhaustedRedirectedInputEndsTheProgram) {
    PtyOptions o = one_copy();
    o.input = Input::null;
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);

    EXPECT_EQ(drawn_numbers(s.output()), std::vector<int>{10});
    expect_countdown_line(s, kCountdownRow, 10);
    for (int row = kCountdownRow + 1; row <= s.rows(); ++row)
        EXPECT_EQ(s.row_text(row), "") << "nothing after the countdown line\n" << s.screen_text();
}

TEST_F(Countdown, KeyTypedDuringCopyIsKeptAndEndsItAtOnce) {
    // The key reaches the terminal before the answer to the cursor query that follows the
    // command; it must not be lost with that answer.
    write_schedule({schedule_line("12-31", "SLOW.DAT", "B.DAT")});
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter.path();
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_until([&] { return file_exists(interpreter.log()); }));
    s.type("k");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(drawn_numbers(s.output()), std::vector<int>{10}) << s.screen_text();
    EXPECT_TRUE(s.contains("Copied SLOW.DAT to B.DAT")) << s.screen_text();
    EXPECT_TRUE(s.contains(credit_line(kDiamond))) << s.screen_text();
}

TEST_F(Countdown, ExhaustedRedirectedInputWithRedirectedOutput) {
    write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
    RunOptions o = plain_options();
    o.env["COMSPEC"] = interpreter.path();
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), "exit status 0");
    EXPECT_EQ(r.out, "\r\nCopied A.DAT to B.DAT\r\n\r\n"
                     "Displaying for  10  seconds,  or press any key to continue...  ");
}

TEST_F(Countdown, NarrowScreenMovesDownARowPerDraw) {
    // At 40 columns the last piece does not fit, so every draw starts a new row.
    PtyOptions o = one_copy();
    o.cols = 40;
    o.input = Input::bytes;
    o.input_bytes = "x";
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(kCountdownRow), "Displaying for  10  seconds,");
    EXPECT_EQ(s.row_text(kCountdownRow + 1), " or press any key to continue...");
    expect_span(s, kCountdownRow + 1, 1, " or press any key to continue...  ", kLightGreen);
}

} // namespace
} // namespace marloven::testing
