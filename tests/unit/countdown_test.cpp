// Courses of the countdown pause on the fake host's clock and keys.
#include <gtest/gtest.h>

#include <set>

#include "console/countdown.h"
#include "run/runtime.h"
#include "services/run_error.h"
#include "support/fake_host.h"
#include "support/test_support.h"

namespace marloven {
namespace {

using testing::FakeHost;

struct Course {
    const char* name;
    int start_second, start_ms; // clock at the start (10:00:ss.mmm)
    // Each key is a time in milliseconds from the start and the bytes it delivers; time 0 means it
    // is waiting before the pause begins.
    std::vector<std::pair<long, std::string>> keys;
    std::string digits; // the first digit of the number at every draw ("1" is 10)
    int cols = 80;
};

struct Outcome {
    std::string digits;
    int rows_used = 0; // distinct rows the line was drawn on
    FakeHost* host;
};

// The fixture holds no state, since each course builds its own host and runtime.
class CountdownCourses : public ::testing::TestWithParam<Course> {};

TEST_P(CountdownCourses, DrawsAsTheClockAndKeysSay) {
    const Course& k = GetParam();
    // The pause begins on row 5, which its empty line leaves blank, so the count is drawn on row
    // 6.
    FakeHost host({k.cols, 25}, {5, 1});
    host.set_clock(10, 0, k.start_second, k.start_ms);
    for (const auto& [at, key] : k.keys)
        host.key_at(at, key);
    std::string digits;
    std::set<int> rows;
    // The hook sees each character as it is put, so it records draws that later ones overwrite. It
    // relies on the line being written from left to right: the D is already in column 1 when
    // column 17, the number's first digit, arrives.
    host.on_put = [&](int row, int col, std::uint8_t ch) {
        // Column 17 of a row holding the line's start (not of its wrapped rest).
        if (col == 17 && host.cell(row, 1).ch == 'D') digits += static_cast<char>(ch);
        if (col == 1 && ch == 'D') rows.insert(row);
    };
    Runtime rt(host);
    countdown_pause(rt.console, rt.system, rt.break_check);
    EXPECT_EQ(digits, k.digits);
    EXPECT_EQ(rt.console.foreground(), 7);
    EXPECT_EQ(host.row_text(5), ""); // the empty line of the pause
    // At most one row, not exactly one: a key waiting while the first reading is 0 ends the pause
    // before anything is drawn.
    if (k.cols == 80) {
        EXPECT_LE(rows.size(), 1u);
    }
    // The line is longer than 40 columns and wraps, so each draw starts on a row of its own.
    if (k.cols == 40) {
        EXPECT_EQ(rows.size(), digits.size());
    }
}

// The reading changes at the half second. From 1.200 the 9 comes after 300 ms, the 8 after 1300
// and the 7 after 2300, so a key at 2800 gives "1987" and one at 1500 gives "198". The extended
// key needs its length of 2 spelled out, or the string would end at its leading zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, CountdownCourses,
    ::testing::Values(Course{"no key", 1, 200, {}, "19876543210"},
                      Course{"first reading 0", 0, 200, {}, "19876543210"},
                      Course{"key already waiting", 1, 200, {{0, "k"}}, "1"},
                      Course{"key waiting, first reading 0", 0, 200, {{0, "k"}}, ""},
                      Course{"key while 7 shows", 1, 200, {{2800, "k"}}, "1987"},
                      Course{"extended key", 1, 200, {{1500, std::string("\0\x3b", 2)}}, "198"},
                      Course{"wrap from 59 to 0", 56, 700, {}, "19876543210"},
                      Course{"forty columns", 1, 200, {}, "19876543210", 40}),
    testing::NameOfCase());

// The line with 10 is one character longer than the rest and ends in two blanks, at columns 62 and
// 63. The shorter lines end at 62, and their own two blanks wipe the last dot, which the longer
// line had left in column 61.
TEST(Countdown, FinalLineShowsZeroAndKeepsColumn63Blank) {
    FakeHost host({80, 25}, {5, 1});
    host.set_clock(10, 0, 1, 200);
    Runtime rt(host);
    countdown_pause(rt.console, rt.system, rt.break_check);
    std::string line = host.row_text(6);
    EXPECT_EQ(line, "Displaying for  0  seconds,  or press any key to continue...");
    EXPECT_EQ(host.cell(6, 63).ch, ' ');
    EXPECT_EQ(rt.console.column(), 63);
    EXPECT_EQ(host.attr_at(6, 1), 2);
    EXPECT_EQ(host.attr_at(6, 17), 15);
    EXPECT_EQ(host.attr_at(6, 19), 2);
    EXPECT_EQ(host.attr_at(6, 29), 10);
    // Eleven draws one second apart: the pause lasts between 9 and 10 seconds.
    EXPECT_GE(host.elapsed_ms(), 9000);
    // From 1.200 the first change comes after 300 ms and nine more follow a second apart, so the 0
    // is reached after about 9300 ms.
    EXPECT_LT(host.elapsed_ms(), 10000);
}

// No number is drawn while the reading is 0. From 0.100 it turns to 1 after 400 ms, the count
// starts there, and its ten steps end at about 10400 ms.
TEST(Countdown, FirstReadingZeroMakesThePauseASecondLonger) {
    FakeHost host({80, 25}, {5, 1});
    host.set_clock(10, 0, 0, 100);
    Runtime rt(host);
    countdown_pause(rt.console, rt.system, rt.break_check);
    EXPECT_GE(host.elapsed_ms(), 10000);
    EXPECT_LT(host.elapsed_ms(), 11000);
}

TEST(Countdown, OnlyTheFirstOfSeveralWaitingKeysIsTaken) {
    FakeHost host({80, 25}, {5, 1});
    host.set_clock(10, 0, 1, 200);
    host.key_at(0, "a");
    host.key_at(0, "b");
    Runtime rt(host);
    countdown_pause(rt.console, rt.system, rt.break_check);
    // The second key is left for whoever polls next; an empty string then means that no key is
    // waiting.
    EXPECT_EQ(rt.console.poll_key(), "b");
    EXPECT_EQ(rt.console.poll_key(), "");
    EXPECT_EQ(rt.console.column(), 64); // after the line showing 10
}

// The rest is the time to the next half second, capped at 50 ms: 480 leaves 20, while 990 is 510
// ms away and gives 50. At 500 the reading has just changed, so the result is 50 and not 0, which
// would make the wait spin.
TEST(Countdown, NeverRestsLongerThan50MsNorPastAChangeOfTheReading) {
    EXPECT_EQ(ms_until_next_reading({2026, 1, 1, 10, 0, 0, 0}), 50);
    EXPECT_EQ(ms_until_next_reading({2026, 1, 1, 10, 0, 0, 480}), 20);
    EXPECT_EQ(ms_until_next_reading({2026, 1, 1, 10, 0, 0, 499}), 1);
    EXPECT_EQ(ms_until_next_reading({2026, 1, 1, 10, 0, 0, 500}), 50);
    EXPECT_EQ(ms_until_next_reading({2026, 1, 1, 10, 0, 0, 990}), 50);
}

TEST(Countdown, OnAPlainTerminalEachDrawComesAfterACarriageReturn) {
    FakeHost host({80, 25}, {5, 1});
    host.plain_terminal = true;
    host.set_clock(10, 0, 1, 200);
    host.key_at(2800, "k");
    Runtime rt(host);
    countdown_pause(rt.console, rt.system, rt.break_check);
    std::string want = "\r\n";
    // Only the opening line end is in the text before the first draw, so a size above 2 marks a
    // later one. The first draw needs no carriage return, as the line end has already brought the
    // cursor to column 1.
    for (const char* number : {" 10 ", " 9 ", " 8 ", " 7 "})
        want += std::string(want.size() > 2 ? "\r" : "") + "Displaying for " + number +
                " seconds,  or press any key to continue...  ";
    EXPECT_EQ(host.stdout_bytes, want);
    EXPECT_EQ(host.cursor_queries, 0);
    EXPECT_EQ(rt.console.column(), 63);
}

// The 10 is drawn before the input is polled, so it is on the screen when the exception leaves the
// pause.
TEST(Countdown, EndOfRedirectedInputEndsTheRunAtTheFirstPoll) {
    FakeHost host({80, 25}, {5, 1});
    host.stdin_console = false;
    host.input_ends = true;
    host.set_clock(10, 0, 1, 200);
    Runtime rt(host);
    EXPECT_THROW(countdown_pause(rt.console, rt.system, rt.break_check), ProgramEnd);
    EXPECT_EQ(host.row_text(6).substr(0, 18), "Displaying for  10");
    EXPECT_EQ(rt.console.foreground(), 10); // the colour reset of the end never came
}

} // namespace
} // namespace marloven
