// The console on the fake host's virtual screen: fit rule, wrap, control codes, scrolling
// inside the print area, first use, colours and redirected output.
#include <gtest/gtest.h>

#include "run/runtime.h"
#include "services/run_error.h"
#include "support/fake_host.h"
#include "support/test_support.h"

namespace marloven {
namespace {

using testing::error_of;
using testing::FakeHost;

// Member order matters: rt is built on host and c refers into rt, so host must be constructed
// first and destroyed last. gtest builds a new fixture for each test, so no screen content or
// print position carries over.
struct ConsoleFixture : ::testing::Test {
    FakeHost host;
    Runtime rt{host};
    Console& c = rt.console;

    // Puts the print position at a column of a row without writing anything before it.
    void at(int row, int col) { c.locate(row, col); }
};

// At column 70 only 11 columns are left (70 to 80), so the 20 characters go to row 4 whole instead
// of being split, and the print position ends at column 21.
TEST_F(ConsoleFixture, TextThatDoesNotFitStartsOnTheNextRow) {
    at(3, 70);
    c.print_text(std::string(20, 'x'));
    EXPECT_EQ(host.row_text(3), "");
    EXPECT_EQ(host.row_text(4), std::string(20, 'x'));
    EXPECT_EQ(c.column(), 21);
}

// Columns 61 to 80 hold exactly 20 characters, so the text fits. The move to the next row is held
// back until something else is printed.
TEST_F(ConsoleFixture, TextThatFillsTheRowLeavesAWrapPendingAndOneLineEndMovesOneRow) {
    at(3, 61);
    c.print_text(std::string(20, 'x'));
    EXPECT_EQ(host.row_text(3), std::string(60, ' ') + std::string(20, 'x'));
    EXPECT_TRUE(c.wrap_pending());
    EXPECT_EQ(c.cursor_row(), 4);            // where the next character would go
    EXPECT_EQ(host.visible_cursor().row, 1); // nothing moved yet
    // The line end uses up the pending wrap. If the wrap and the line end each moved a row, the
    // position would be row 5 and "y" would leave an empty row between.
    c.print_line("");
    EXPECT_EQ(c.cursor_row(), 4);
    EXPECT_EQ(c.column(), 1);
    c.print_text("y");
    EXPECT_EQ(host.row_text(4), "y");
}

// Column 80 is the tightest place for the fit rule: a length of zero still fits, so the position
// must stay where it is.
TEST_F(ConsoleFixture, EmptyTextNeverCausesALineEnd) {
    at(3, 80);
    c.print_text("");
    EXPECT_EQ(c.cursor_row(), 3);
    EXPECT_EQ(c.column(), 80);
}

// From column 5 the long text first takes a line end, which leaves row 2 empty, and then wraps at
// column 80 from row 3 on.
TEST_F(ConsoleFixture, ItemsOf256CharactersAlwaysStartAtColumnOne) {
    at(2, 5);
    c.print_text(std::string(256, 'a'));
    EXPECT_EQ(host.row_text(2), "");
    EXPECT_EQ(host.row_text(3), std::string(80, 'a'));
    // The same fit test must not add a line end at column 1, where a fresh row would give no more
    // room: 100 characters become 80 on row 10 and 20 on row 11.
    at(10, 1);
    c.print_text(std::string(100, 'b')); // at column 1 a long text runs on in place
    EXPECT_EQ(host.row_text(10), std::string(80, 'b'));
    EXPECT_EQ(host.row_text(11), std::string(20, 'b'));
}

// Rows 1 to 24 scroll and row 25 stays. Text is put on row 25 first, so that a scroll of the whole
// screen would show up as "last" moving to row 24.
TEST_F(ConsoleFixture, PrintLineOnTheBottomRowScrollsThePrintAreaOnly) {
    at(25, 1);
    c.print_text("last");
    at(24, 1);
    c.print_text("bottom");
    at(1, 1);
    c.print_text("top");
    // Column 7 is just after the six letters of "bottom", so the line end is the one that would
    // normally follow that text.
    at(24, 7);
    c.print_line("");
    EXPECT_EQ(host.print_area_bottom, 24);
    EXPECT_EQ(host.row_text(23), "bottom");
    EXPECT_EQ(host.row_text(24), "");
    EXPECT_EQ(host.row_text(25), "last"); // the screen's last row is not touched
    EXPECT_EQ(c.cursor_row(), 24);
}

// The terminal cursor starts on row 25, below the print area. The first print makes room by one
// scroll and writes on row 24, leaving row 25 blank.
TEST(ConsoleFirstUse, CursorOnTheLastRowScrollsThePrintAreaOnce) {
    FakeHost host({80, 25}, {25, 1});
    Runtime rt(host);
    rt.console.print_text("hi");
    EXPECT_EQ(host.scrolls, 1);
    EXPECT_EQ(host.row_text(24), "hi");
    EXPECT_EQ(host.row_text(25), "");
}

// The host reports row 7, column 5, so four blank cells stay in front of the text and nothing
// scrolls. The position is not reset to the top of the screen.
TEST(ConsoleFirstUse, PrintPositionTakenFromTheTerminalCursor) {
    FakeHost host({80, 25}, {7, 5});
    Runtime rt(host);
    rt.console.print_text("hi");
    EXPECT_EQ(host.scrolls, 0);
    EXPECT_EQ(host.row_text(7), "    hi");
}

// A start position, the text to print there and the position expected afterwards. The name also
// labels a failed check.
struct ControlCase {
    const char* name;
    int row, col;     // start
    std::string text; // written with print_text
    int want_row, want_col;
};

class ControlCodes : public ::testing::TestWithParam<ControlCase> {};

// A fresh host and runtime for each case keep the moves independent. Just the resulting position
// is compared, not the cells written on the way.
TEST_P(ControlCodes, MoveThePrintPositionInsideThePrintArea) {
    const ControlCase& k = GetParam();
    FakeHost host;
    Runtime rt(host);
    rt.console.locate(k.row, k.col);
    rt.console.print_text(k.text);
    EXPECT_EQ(rt.console.cursor_row(), k.want_row) << k.name;
    EXPECT_EQ(rt.console.column(), k.want_col) << k.name;
}

// Tab stops lie at columns 1, 9, 17 and so on, so column 12 goes to 17 and a position already on a
// stop goes to the next one. Right and left cross row ends (5,80 to 6,1 and 5,1 to 4,80) but stop
// at the corners 24,80 and 1,1. Up and down keep their column and stop at rows 1 and 24.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlCodes,
    ::testing::Values(ControlCase{"tab from 1", 5, 1, "\t", 5, 9},
                      ControlCase{"tab at a stop writes 8 blanks", 5, 9, "\t", 5, 17},
                      ControlCase{"tab from 12", 5, 12, "\t", 5, 17},
                      ControlCase{"line feed", 5, 30, "\n", 6, 1},
                      ControlCase{"carriage return", 5, 30, "\r", 6, 1},
                      ControlCase{"home", 5, 30, "\x0b", 1, 1},
                      ControlCase{"right", 5, 30, "\x1c", 5, 31},
                      ControlCase{"right from last column", 5, 80, "\x1c", 6, 1},
                      ControlCase{"right never below print area", 24, 80, "\x1c", 24, 80},
                      ControlCase{"left", 5, 30, "\x1d", 5, 29},
                      ControlCase{"left from column 1", 5, 1, "\x1d", 4, 80},
                      ControlCase{"left never above print area", 1, 1, "\x1d", 1, 1},
                      ControlCase{"up", 5, 30, "\x1e", 4, 30},
                      ControlCase{"up never above print area", 1, 30, "\x1e", 1, 30},
                      ControlCase{"down", 5, 30, "\x1f", 6, 30},
                      ControlCase{"down never below print area", 24, 30, "\x1f", 24, 30}),
    testing::NameOfCase());

// One text mixes letters, a bell and a form feed, so the codes are acted on in sequence within a
// single print. The clear covers the print area, sends the position to 1,1 and leaves row 25
// alone.
TEST_F(ConsoleFixture, FormFeedClearsThePrintAreaAndBellRings) {
    at(25, 1);
    c.print_text("keep");
    at(5, 1);
    c.print_text("gone\x07\x0c");
    EXPECT_EQ(host.bells, 1);
    EXPECT_EQ(host.row_text(5), "");
    EXPECT_EQ(host.row_text(25), "keep");
    EXPECT_EQ(c.cursor_row(), 1);
    EXPECT_EQ(c.column(), 1);
}

// After 80 characters the position is still pending at the end of row 5. The tab first takes the
// wrap and then writes eight blanks from column 1 of row 6, which puts "y" at column 9.
TEST_F(ConsoleFixture, TabWithAWrapPendingStartsTheNextRow) {
    at(5, 1);
    c.print_text(std::string(80, 'x') + "\ty"); // at column 1 the fit rule never breaks
    EXPECT_EQ(host.row_text(5), std::string(80, 'x'));
    EXPECT_EQ(host.row_text(6), "        y");
}

// The colour in force when a character is written stays with its cell; later changes do not
// recolour it. A text colour of 16 or more means blinking: 20 is 16 + 4, stored as colour 4 plus
// the attribute's blink bit, 128.
TEST_F(ConsoleFixture, AttributeCarriesForegroundBlinkAndTheColourOfEachCharacter) {
    at(2, 1);
    c.print_text("a");
    c.set_text_color(10);
    c.print_text("b");
    c.set_text_color(20); // 4 blinking
    c.print_text("c");
    EXPECT_EQ(host.attr_at(2, 1), 7);
    EXPECT_EQ(host.attr_at(2, 2), 10);
    EXPECT_EQ(host.attr_at(2, 3), 4 + 128);
}

// A refused value must leave the old state whole, so the colour and the position are read again
// after the failures. error_of gives 0 when the call raises no error.
TEST_F(ConsoleFixture, OutOfRangeValuesFailWithError5AndChangeNothing) {
    at(3, 4);
    EXPECT_EQ(error_of([&] { c.set_text_color(32); }), kIllegalFunctionCall);
    EXPECT_EQ(error_of([&] { c.set_text_color(-1); }), kIllegalFunctionCall);
    EXPECT_EQ(c.foreground(), 7);
    // The pairs lie one step outside each edge of the 80 by 25 screen. Only the first spells out
    // std::pair; it fixes the element type that the other braces initialise.
    for (auto [row, col] : {std::pair{0, 1}, {26, 1}, {3, 0}, {3, 81}})
        EXPECT_EQ(error_of([&] { c.locate(row, col); }), kIllegalFunctionCall) << row << "," << col;
    EXPECT_EQ(c.cursor_row(), 3);
    EXPECT_EQ(c.column(), 4);
    EXPECT_EQ(error_of([&] { c.locate(25, 80); }), 0); // the last row may be located
}

// A number is fitted together with its leading sign blank and its trailing blank: 10 takes four
// columns (16 to 20) and 9 takes three (16 to 19).
TEST_F(ConsoleFixture, PrintNumberIsOneItemUnderTheFitRule) {
    at(4, 16);
    c.print_number(10);
    // row_text leaves off blanks at the end of a row, so the number's trailing blank shows only in
    // the column.
    EXPECT_EQ(host.row_text(4), std::string(15, ' ') + " 10");
    EXPECT_EQ(c.column(), 20);
    at(5, 16);
    c.print_number(9);
    EXPECT_EQ(c.column(), 19);
    at(6, 78); // " 10 " needs four columns, three are left
    c.print_number(10);
    EXPECT_EQ(host.row_text(7), " 10");
}

// Redirected output has no cells, so the colour change leaves no bytes, while the tab and code 4
// go out unchanged. A line feed becomes CR LF.
TEST(ConsoleRedirected, BytesGoOutWithCrLfLineEndsAndACountedColumn) {
    FakeHost host;
    host.stdout_console = false;
    Runtime rt(host);
    rt.console.set_text_color(10);
    rt.console.print_text("a\tb\nc\x04");
    rt.console.print_line("");
    rt.console.print_text(std::string(75, 'x'));
    // The 75 characters leave the position at column 76 with five columns free, one too few for
    // these six. The counted column therefore matters even without a screen.
    rt.console.print_text("123456"); // does not fit: a line end first
    EXPECT_EQ(host.stdout_bytes, "a\tb\r\nc\x04\r\n" + std::string(75, 'x') + "\r\n123456");
    EXPECT_EQ(rt.console.column(), 7);
}

// The expected bytes follow the calls: "abc", CR, "x", CR, nothing for the repeated locate, "y"
// with CR LF, "z", nothing for the other row, then the escape byte unchanged. The colour leaves no
// bytes either.
TEST(ConsolePlainTerminal, RedirectedBytesAndACarriageReturnForColumnOneOfTheRow) {
    FakeHost host;
    host.plain_terminal = true;
    Runtime rt(host);
    Console& c = rt.console;
    c.set_text_color(10);
    c.print_text("abc");
    c.locate(c.cursor_row(), 1); // back to the start of the row: a carriage return
    c.print_text("x");
    c.locate(c.cursor_row(), 1);
    c.locate(c.cursor_row(), 1); // already there: nothing
    c.print_line("y");
    c.print_text("z");
    c.locate(c.cursor_row() - 1, 1); // another row: a plain terminal cannot go there
    c.print_text("\x1b");
    EXPECT_EQ(host.stdout_bytes, "abc\rx\ry\r\nz\x1b");
    EXPECT_EQ(host.cursor_queries, 0);
    EXPECT_EQ(host.print_area_bottom, 0);
    EXPECT_EQ(host.row_text(1), ""); // no cell was written
}

} // namespace
} // namespace marloven
