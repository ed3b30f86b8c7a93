// The Windows build on the console: marloven.exe under Wine in a pseudo-terminal (Wine
// runs its console on the terminal, drawing what the console API writes), read through
// libvterm. Run by tests/win32/wine_tests, which gives the program (MARLOVEN_WINE_PROGRAM)
// and a Wine prefix with its server running (WINEPREFIX).
//
// Wine draws the console's attribute 7 on black as the terminal's default colours, so
// light grey and black are also accepted as "default" here.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

std::string required_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " must be set (tests/win32/wine_tests)");
    return value;
}

bool is_colour(int got, int want) {
    return got == want || (got == -1 && want == kLightGrey);
}

// text stands on row from col on in foreground fg on black; returns the column after it.
int expect_cells(const PtyScreen& s, int row, int col, std::string_view text, int fg) {
    for (char ch : text) {
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(col));
        EXPECT_EQ(s.cell_text(row, col), std::string(1, ch));
        EXPECT_PRED2(is_colour, s.fg(row, col), fg);
        EXPECT_TRUE(s.bg(row, col) == kBlack || s.bg(row, col) == -1) << s.bg(row, col);
        ++col;
    }
    return col;
}

void expect_credit_line(const PtyScreen& s, int row) {
    SCOPED_TRACE("credit line on row " + std::to_string(row));
    int col = 1;
    for (int i = 0; i < 4; ++i) {
        if (i) {
            EXPECT_EQ(s.cell_text(row, col), std::string(kDiamond)) << "column " << col;
            EXPECT_PRED2(is_colour, s.fg(row, col), kLightGrey);
            ++col;
        }
        col = expect_cells(s, row, col, marloven::kCreditFields[i], kLightBlue);
    }
}

// A report line: word ("Copied " or "Failed ") and " to " in word_fg, the operands in bright
// white.
void expect_report(const PtyScreen& s, int row, std::string_view word, std::string_view source,
                   std::string_view target, int word_fg) {
    SCOPED_TRACE("report line on row " + std::to_string(row));
    int col = expect_cells(s, row, 1, word, word_fg);
    col = expect_cells(s, row, col, source, kBrightWhite);
    col = expect_cells(s, row, col, " to ", word_fg);
    expect_cells(s, row, col, target, kBrightWhite);
}

class WineConsole : public E2eTest {
  protected:
    static constexpr int kCountdownRow = 4;

    PtyOptions wine_options() const {
        PtyOptions o = pty_options();
        o.wrapper = {"/usr/bin/wine"};
        o.program = required_env("MARLOVEN_WINE_PROGRAM");
        o.env["WINEPREFIX"] = required_env("WINEPREFIX");
        o.env["WINEDEBUG"] = "-all";
        o.env["WINEDLLOVERRIDES"] = "mscoree=;mshtml=";
        o.env["NO_FAKE_STAT"] = "1";
        o.env["LC_ALL"] = "C.UTF-8"; // Wine writes the terminal in the locale's character set
        return o;
    }

    // One due copy through Wine's cmd.exe.
    PtyOptions one_copy() {
        tmp.write_file("start/a.txt", "ledger\n");
        write_schedule({schedule_line("12-31", "a.txt", "b.txt")});
        return wine_options();
    }

    // marloven.exe started by the stand-in interpreter, which names itself in COMSPEC;
    // stand_in_arguments go before the program's name (--after-keys N).
    PtyOptions stand_in_options(std::vector<std::string> stand_in_arguments = {}) const {
        PtyOptions o = wine_options();
        std::string program = o.program, windows_program = "Z:" + program;
        std::replace(windows_program.begin(), windows_program.end(), '/', '\\');
        const std::string stand_in =
            program.substr(0, program.find_last_of('/') + 1) + "stand_in_interpreter.exe";
        o.wrapper = {"/usr/bin/wine", stand_in, "--run"};
        o.wrapper.insert(o.wrapper.end(), stand_in_arguments.begin(), stand_in_arguments.end());
        o.program = windows_program;
        return o;
    }

    void expect_settings_kept(const PtyScreen& s) {
        EXPECT_TRUE(same_settings(s.settings_now(), s.settings_at_start()))
            << "before: " << describe_settings(s.settings_at_start())
            << "\nafter:  " << describe_settings(s.settings_now());
    }

    // Waits until the countdown line shows number (the screen is read unlocked, so this
    // polls instead of using wait_until).
    static bool countdown_shows(const PtyScreen& s, int number,
                                std::chrono::milliseconds timeout = 20000ms,
                                int row = kCountdownRow) {
        for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;
             std::this_thread::sleep_for(20ms))
            if (countdown_number(s, row) == number) return true;
        return false;
    }
};

TEST_F(WineConsole, NothingDueInItsColours) {
    write_schedule({"; nothing today", schedule_line("01-01", "A", "B")});
    PtyScreen s(wine_options());
    expect_exit(s.wait_exit(30000ms), exit_code(0), s);
    expect_cells(s, 2, 1, kNothingDue, kLightGreen);
    EXPECT_EQ(s.row_text(3), "");
    expect_credit_line(s, 4);
    EXPECT_EQ(s.cursor(), (Pos{5, 1})) << s.screen_text();
    EXPECT_TRUE(s.cursor_visible());
    expect_settings_kept(s);
}

TEST_F(WineConsole, NoColourWritesEverythingInTheConsolesOwnColour) {
    write_schedule({"; nothing today"});
    PtyOptions o = wine_options();
    o.env["NO_COLOR"] = "1";
    PtyScreen s(o);
    expect_exit(s.wait_exit(30000ms), exit_code(0), s);
    expect_cells(s, 2, 1, kNothingDue, kLightGrey);
    expect_cells(s, 4, 1, marloven::kCreditFields[0], kLightGrey);
    EXPECT_EQ(s.cell_text(4, 14), std::string(kDiamond));
    expect_settings_kept(s);
}

TEST_F(WineConsole, CopyReportedThenCountdownEndedByAKey) {
    PtyScreen s(one_copy());
    ASSERT_TRUE(countdown_shows(s, 10)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(20000ms), exit_code(0), s);

    expect_report(s, 2, "Copied ", "a.txt", "b.txt", kLightGreen);
    EXPECT_EQ(s.row_text(3), "");
    const int shown = countdown_number(s, kCountdownRow);
    EXPECT_GE(shown, 8) << "the key ended the countdown early\n" << s.screen_text();
    int col = expect_cells(s, kCountdownRow, 1, "Displaying for ", kGreen);
    col = expect_cells(s, kCountdownRow, col, " " + std::to_string(shown) + " ", kBrightWhite);
    col = expect_cells(s, kCountdownRow, col, " seconds, ", kGreen);
    expect_cells(s, kCountdownRow, col, " or press any key to continue...  ", kLightGreen);
    EXPECT_EQ(s.row_text(kCountdownRow + 1), "");
    expect_credit_line(s, kCountdownRow + 2);
    EXPECT_EQ(s.cursor(), (Pos{kCountdownRow + 3, 1})) << s.screen_text();
    EXPECT_EQ(read_file(tmp.at("start/b.txt")), "ledger\n");
    expect_settings_kept(s);
}

TEST_F(WineConsole, CtrlCBreaksWithTheExitPrompt) {
    PtyScreen s(one_copy());
    ASSERT_TRUE(countdown_shows(s, 9)) << s.screen_text();
    s.type("\x03");
    ASSERT_TRUE(s.wait_for_text("*Break*", 10000ms)) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text(kExitPrompt, 10000ms)) << s.screen_text();
    expect_exit(s.answer_exit_prompt(), exit_code(0), s);
    EXPECT_NE(s.row_text(kCountdownRow).find("*Break*"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.row_text(kCountdownRow + 1), kExitPrompt) << s.screen_text();
    EXPECT_FALSE(s.contains(marloven::kCreditFields[0])) << "no credit line after a break";
    expect_settings_kept(s);
}

TEST_F(WineConsole, CtrlSPausesUntilAKey) {
    PtyScreen s(one_copy());
    ASSERT_TRUE(countdown_shows(s, 9)) << s.screen_text();
    s.type("\x13");
    // Held: the number stops (at most one more tick may have been drawn meanwhile).
    std::this_thread::sleep_for(1500ms);
    const int held = countdown_number(s, kCountdownRow);
    ASSERT_GE(held, 7) << s.screen_text();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(countdown_number(s, kCountdownRow), held) << "the countdown went on while paused";
    s.type("p"); // ends the pause and is taken by it
    ASSERT_TRUE(countdown_shows(s, held - 1, 5000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(20000ms), exit_code(0), s);
    expect_credit_line(s, kCountdownRow + 2);
    expect_settings_kept(s);
}

// More lines than the print area holds: it scrolls (ScrollConsoleScreenBufferW within a
// clip rectangle, which Wine takes) and the screen's last row is never written.
TEST_F(WineConsole, PrintAreaScrollsAboveTheLastRow) {
    tmp.write_file("start/a.txt", "ledger\n");
    std::vector<std::string> lines;
    for (int i = 1; i <= 26; ++i) {
        char target[16];
        std::snprintf(target, sizeof target, "t%02d.txt", i);
        lines.push_back(schedule_line("12-31", "a.txt", target));
    }
    write_schedule(lines);
    PtyScreen s(wine_options());
    // The key is typed while the copies run: it waits in the console's input, and the
    // countdown takes it at its first look, after its first draw. (Typed once the countdown
    // shows, it could come after the next tick, which is due when the clock's second
    // changes: at any time within a second of the first draw.)
    ASSERT_TRUE(s.wait_for_text("Copied a.txt to t01.txt", 60000ms)) << s.screen_text();
    s.type("x");
    ASSERT_TRUE(s.wait_for_text("Displaying for", 60000ms)) << s.screen_text();
    expect_exit(s.wait_exit(20000ms), exit_code(0), s);
    // From the top: report lines 08 to 26, the countdown's empty line, the countdown line,
    // an empty line, the credit line and the print area's bottom row (24) empty after the
    // last line end, with the cursor there; row 25 stays empty.
    for (int i = 8; i <= 26; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "Copied a.txt to t%02d.txt", i);
        EXPECT_EQ(s.row_text(i - 7), line) << s.screen_text();
    }
    EXPECT_EQ(countdown_number(s, 21), 10) << s.screen_text();
    EXPECT_EQ(s.row_text(25), "") << s.screen_text();
    expect_credit_line(s, 23);
    EXPECT_EQ(s.cursor(), (Pos{24, 1})) << s.screen_text();
    EXPECT_EQ(read_file(tmp.at("start/t26.txt")), "ledger\n");
    expect_settings_kept(s);
}

// A Ctrl+S typed while a command runs waits in the console's input; the program sees it as
// soon as the command has ended (the host's input watcher raises the attention flag) and
// holds the run before the next step, here the report line, until a key.
TEST_F(WineConsole, CtrlSDuringACommandHoldsTheRunAfterIt) {
    write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
    PtyScreen s(stand_in_options());
    ASSERT_TRUE(s.wait_until([&] { return file_exists(tmp.at("start/command.started")); }, 20000ms))
        << s.screen_text();
    s.type("\x13");
    std::this_thread::sleep_for(4000ms); // the command ends after two seconds
    EXPECT_EQ(s.row_text(2), "") << "no report line while paused\n" << s.screen_text();
    s.type("p");
    ASSERT_TRUE(s.wait_for_text("Copied A.DAT to B.DAT", 10000ms)) << s.screen_text();
    ASSERT_TRUE(countdown_shows(s, 10)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(20000ms), exit_code(0), s);
    expect_settings_kept(s);
}

// The command takes two seconds: from a second on its report line's row says that it runs,
// written into the console's cells, and the report line then takes the row.
TEST_F(WineConsole, ALongCommandShowsThatItRunsUntilItsReportLine) {
    write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
    PtyScreen s(stand_in_options());
    bool shown = false;
    for (auto deadline = Clock::now() + 20000ms; !shown && Clock::now() < deadline;
         std::this_thread::sleep_for(20ms))
        shown = s.row_text(2) == "Copying A.DAT: the command runs (1 s)";
    ASSERT_TRUE(shown) << s.screen_text();
    ASSERT_TRUE(countdown_shows(s, 10)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(20000ms), exit_code(0), s);
    expect_report(s, 2, "Copied ", "A.DAT", "B.DAT", kLightGreen);
    EXPECT_EQ(s.row_text(2), "Copied A.DAT to B.DAT") << s.screen_text();
    EXPECT_FALSE(s.contains("Copying")) << s.screen_text();
}

// A Ctrl+C while a command runs is the command's, and the run goes on; but that command has
// not done its work, though Wine's cmd.exe reports 0 when a Ctrl+C ends it: its report
// line says "Failed". The stand-in interpreter behaves like that cmd.exe (0 after a
// Ctrl+C, 0 after two seconds without one).
TEST_F(WineConsole, CtrlCDuringACommandFailsThatCopyAndTheRunGoesOn) {
    write_schedule(
        {schedule_line("12-31", "A.DAT", "B.DAT"), schedule_line("12-31", "C.DAT", "D.DAT")});
    PtyScreen s(stand_in_options());

    ASSERT_TRUE(s.wait_until([&] { return file_exists(tmp.at("start/command.started")); }, 20000ms))
        << s.screen_text();
    std::this_thread::sleep_for(300ms);
    s.type("\x03");
    ASSERT_TRUE(countdown_shows(s, 10, 20000ms, kCountdownRow + 1)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(20000ms), exit_code(1), s);

    expect_report(s, 2, "Failed ", "A.DAT", "B.DAT", kLightRed);
    EXPECT_EQ(s.row_text(3), "Copied C.DAT to D.DAT") << s.screen_text();
    EXPECT_FALSE(s.contains("*Break*")) << s.screen_text();
    expect_credit_line(s, kCountdownRow + 3);
    expect_settings_kept(s);
}

// What each command gets, as the stand-in interpreter records it: the switches and the
// command text in the form cmd.exe reads as the names themselves (the Wine runs with real
// cmd.exe in redirected_test.sh copy these names; this is the exact line), and COPYCMD=/Y
// in its environment whatever the user's holds, the rest of that environment kept.
TEST_F(WineConsole, CommandsGetTheirNamesInCmdExeFormAndCopyCmdSlashY) {
    struct Case {
        const char *source, *target, *line;
    };
    const Case cases[] = {
        {"A.DAT", "B.DAT", "/V:OFF /C copy A.DAT B.DAT > NUL"},
        {"R&D.DAT", "out2.dat", "/V:OFF /C copy R\"&\"D.DAT out2.dat > NUL"},
        {"a^b.txt", "out1.txt", "/V:OFF /C copy a\"^\"b.txt out1.txt > NUL"},
        {"p(1).txt", "q(2).txt", "/V:OFF /C copy p\"(\"1\")\".txt q\"(\"2\")\".txt > NUL"},
        {"x%PATH%y.txt", "%OS%", "/V:OFF /C copy x\"%\"PATH\"%\"y.txt \"%\"OS\"%\" > NUL"},
        {"!PATH!.txt", "50%.txt", "/V:OFF /C copy !PATH!.txt 50\"%\".txt > NUL"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back(schedule_line("12-31", c.source, c.target));
    write_schedule(lines);
    PtyOptions o = stand_in_options();
    o.env["COPYCMD"] = "/-Y";
    o.env["MARLOVEN_MARK"] = "kept";
    o.env["STAND_IN_QUICK"] = "1";
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_text("Displaying for", 60000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(20000ms), exit_code(0), s);

    std::string want;
    for (const Case& c : cases)
        want += std::string(c.line) + "\n";
    EXPECT_EQ(read_file(tmp.at("start/command.log")), want);
    int copycmd = 0;
    bool mark = false;
    std::istringstream environment(read_file(tmp.at("start/command.env")));
    for (std::string entry; std::getline(environment, entry);) {
        std::string name = entry.substr(0, entry.find('=', 1));
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        if (name == "COPYCMD") {
            ++copycmd;
            EXPECT_EQ(entry, "COPYCMD=/Y");
        }
        mark = mark || entry == "MARLOVEN_MARK=kept";
    }
    EXPECT_EQ(copycmd, 1) << read_file(tmp.at("start/command.env"));
    EXPECT_TRUE(mark) << read_file(tmp.at("start/command.env"));
}

// Keys typed ahead (here before the program starts, as a person types at a slow start): the
// countdown takes one keystroke and the rest stays in the console's input for the next
// program, as a program that only sleeps leaves all of them; with nothing due, all stay.
// The stand-in interpreter starts the program once the keys are there and reads what is
// left when it has ended.
struct TypedAheadCase {
    const char* name;
    bool copy_due;
    int status;
    const char* left;
};

class KeysTypedAhead : public WineConsole, public ::testing::WithParamInterface<TypedAheadCase> {};

TEST_P(KeysTypedAhead, StayInTheConsolesInputButTheOneTheCountdownTakes) {
    const TypedAheadCase& c = GetParam();
    write_schedule({c.copy_due ? schedule_line("12-31", "A.DAT", "B.DAT")
                               : schedule_line("01-01", "A.DAT", "B.DAT")});
    PtyOptions o = stand_in_options({"--after-keys", "3"});
    o.env["STAND_IN_QUICK"] = "1";
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_until([&] { return file_exists(tmp.at("start/keys.wanted")); }, 20000ms));
    s.type("abc");
    expect_exit(s.wait_exit(30000ms), exit_code(c.status), s);
    EXPECT_EQ(read_file(tmp.at("start/typed-ahead.txt")), c.left) << s.screen_text();
    if (c.copy_due) {
        EXPECT_EQ(countdown_number(s, kCountdownRow), 10) << s.screen_text();
        expect_credit_line(s, kCountdownRow + 2);
    } else {
        expect_credit_line(s, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(WineConsole, KeysTypedAhead,
                         ::testing::Values(TypedAheadCase{"CopiesRun", true, 0, "bc"},
                                           TypedAheadCase{"NothingDue", false, 0, "abc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with the cursor on the console's last row, after a shell's output has filled the
// screen: the print area is rows 1 to 24 and the last row is never written, as the POSIX
// build keeps it; what stood above scrolls up. (Wine's console knows nothing of what the
// terminal showed before it started, and takes its cursor to be on row 1: the lines come
// from the stand-in interpreter, through the console.)
TEST_F(WineConsole, StartedOnTheLastRowTheCountdownStaysAboveIt) {
    tmp.write_file("start/a.txt", "ledger\n");
    write_schedule({schedule_line("12-31", "a.txt", "b.txt")});
    PtyOptions o = stand_in_options({"--lines", "30"});
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_text("Copied a.txt to b.txt", 30000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(30000ms), exit_code(0), s);
    // The lines written, from the row above the last up: the print area's bottom row empty
    // with the cursor there, the credit line, an empty line, the countdown, an empty line,
    // the report and the empty first line; the shell's last line above them.
    EXPECT_EQ(s.row_text(25), "") << s.screen_text();
    EXPECT_EQ(s.cursor(), (Pos{24, 1})) << s.screen_text();
    EXPECT_EQ(s.row_text(24), "") << s.screen_text();
    expect_credit_line(s, 23);
    EXPECT_EQ(s.row_text(22), "") << s.screen_text();
    EXPECT_EQ(countdown_number(s, 21), 10) << s.screen_text();
    EXPECT_EQ(s.row_text(20), "") << s.screen_text();
    expect_report(s, 19, "Copied ", "a.txt", "b.txt", kLightGreen);
    EXPECT_EQ(s.row_text(18), "") << s.screen_text();
    EXPECT_EQ(s.row_text(17), "line 30") << s.screen_text();
    expect_settings_kept(s);
}

// The same start in a console whose buffer is taller than its window, as a Windows console's
// is, with the window scrolled back (the scroll bar) over the shell's lines: the program's
// screen is the window's rows that hold the console's cursor, not the rows shown, so the run
// writes below the shell's last line and keeps that screen's last row empty; the lines
// above that screen stay as they were, and its top lines go as the print area scrolls.
// Read from the console's buffer (the stand-in's copy of it): Wine's console does not redraw
// its terminal when the window moves.
TEST_F(WineConsole, StartedOnTheLastRowScrolledBackInATallBufferWritesBelowTheShell) {
    tmp.write_file("start/a.txt", "ledger\n");
    write_schedule({schedule_line("12-31", "a.txt", "b.txt")});
    PtyOptions o =
        stand_in_options({"--buffer-rows", "300", "--lines", "60", "--scroll-back", "20"});
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_text("Copied a.txt to b.txt", 30000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(30000ms), exit_code(0), s);

    // The screen is buffer rows 36 to 60 (the window before it was scrolled back), its
    // print area rows 36 to 59; seven line ends on its bottom row scroll lines 37 to 43 out.
    std::string want;
    for (int i = 1; i <= 60; ++i)
        if (i <= 36 || i >= 44) want += "line " + std::to_string(i) + "\n";
    want += "\nCopied a.txt to b.txt\n\n";
    want += "Displaying for  10  seconds,  or press any key to continue...\n\n";
    want += credit_line(kDiamond) + "\n\ncursor 59\n";
    EXPECT_EQ(read_file(tmp.at("start/console.txt")), want);
}

} // namespace
} // namespace marloven::testing
