/*
 * Runs the system services of a Runtime against a FakeHost, whose fields script what the machine
 * answers and record what it was asked. Tests that need a host build their own, so no state passes
 * from one to the next. The host's answers are set before the call under test, and the outcome is
 * read from the result, from the error number that error_of gives (0 when nothing fails) or from
 * the host's record. The run_command tests also follow the console, because a command and the
 * program's printing share one cursor.
 */
#include <gtest/gtest.h>

#include "run/runtime.h"
#include "services/run_error.h"
#include "support/fake_host.h"
#include "support/test_support.h"

namespace marloven {
namespace {

using testing::error_of;
using testing::FakeHost;

// A carry can run through every field: 10:59:59.999 becomes 11:00:00. It stops at the hour, so
// 23:59:59.500 reads 24:00:00 and not 00:00:00, which would look like the start of the same day.
TEST(TimeText, RoundsHalvesUpAndCarriesWithoutWrappingTheHour) {
    struct Case {
        int h, m, s, ms;
        const char* text;
    } cases[] = {
        {10, 15, 42, 490, "10:15:42"}, {10, 15, 42, 500, "10:15:43"}, {10, 15, 59, 500, "10:16:00"},
        {10, 59, 59, 999, "11:00:00"}, {23, 59, 59, 500, "24:00:00"}, {0, 0, 0, 0, "00:00:00"},
        {9, 5, 7, 509, "09:05:08"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(time_text_of({2026, 1, 1, k.h, k.m, k.s, k.ms}), k.text);
}

TEST(DateText, MonthDayYearWithLeadingZeros) {
    FakeHost host;
    host.set_date(2027, 3, 1);
    Runtime rt(host);
    EXPECT_EQ(rt.system.date_text(), "03-01-2027");
}

// Arguments are joined by one space, so "d:" and "now" give "D: NOW". Only spaces count as leading
// blanks: "   d: " loses the three in front but keeps the one at its end, and a leading tab stays.
TEST(CommandTail, SkipsLeadingBlanksUpperCasesAndKeepsTheRest) {
    struct Case {
        std::vector<std::string> args;
        const char* tail;
    } cases[] = {
        {{}, ""},
        {{"   d: "}, "D: "},
        {{"d:\\backup\\daily"}, "D:\\BACKUP\\DAILY"},
        {{"d:", "now"}, "D: NOW"},
        {{"\tc:"}, "\tC:"},
        {{"\xe9t\xe9"}, "\xe9T\xe9"}, // only a-z change
    };
    for (const Case& k : cases) {
        FakeHost host;
        host.args = k.args;
        Runtime rt(host);
        EXPECT_EQ(rt.system.command_tail(), k.tail);
    }
}

TEST(ChangeDrive, LettersEitherCaseOthersFail) {
    FakeHost host;
    // This entry gives the fake host a drive B. Q has no entry, so it fails as an unavailable
    // device, while a character that is no letter is an illegal call.
    host.drive_dirs['B'] = "";
    Runtime rt(host);
    EXPECT_EQ(error_of([&] { rt.system.change_drive("b:"); }), 0);
    EXPECT_EQ(host.drive, 'B');
    // An empty name is no error and leaves the current drive alone.
    EXPECT_EQ(error_of([&] { rt.system.change_drive(""); }), 0);
    EXPECT_EQ(host.drive, 'B');
    EXPECT_EQ(error_of([&] { rt.system.change_drive("1:"); }), kIllegalFunctionCall);
    // In ASCII "[" comes right after "Z", so this probes the upper edge of the letter range.
    EXPECT_EQ(error_of([&] { rt.system.change_drive("[:"); }), kIllegalFunctionCall);
    EXPECT_EQ(error_of([&] { rt.system.change_drive("Q:"); }), kDeviceUnavailable);
    EXPECT_EQ(host.drive, 'B');
}

TEST(CurrentDirectory, FailsWith68WhenTheSystemCannotGiveIt) {
    FakeHost host;
    host.no_directory = true;
    Runtime rt(host);
    EXPECT_EQ(error_of([&] { rt.system.current_directory(); }), kDeviceUnavailable);
}

TEST(RunCommand, TakesUpTo124CharactersAndGivesBackTheStatus) {
    FakeHost host;
    // The status is the length of the text received, so getting 124 back shows that the whole
    // command arrived and that its status was passed on.
    host.command_result = [](const std::string& text) { return static_cast<int>(text.size()); };
    Runtime rt(host);
    EXPECT_EQ(rt.system.run_command(std::string(124, 'a')), 124);
    EXPECT_EQ(error_of([&] { rt.system.run_command(std::string(125, 'a')); }),
              kIllegalFunctionCall);
    EXPECT_EQ(host.commands_run.size(), 1u); // the long one never ran
}

TEST(RunCommand, ABreakDuringTheCommandBelongsToTheCommand) {
    FakeHost host;
    Runtime rt(host);
    rt.console.print_text("x");
    // The callback runs inside run_command, so the break falls while the command is running. It
    // must neither end that call nor stay pending until the next print.
    host.command_result = [&host](const std::string&) {
        host.break_at(0);
        return 0;
    };
    EXPECT_NO_THROW(rt.system.run_command("copy a b"));
    EXPECT_NO_THROW(rt.console.print_text("y"));
}

TEST(RunCommand, PrintingGoesOnWhereTheCommandLeftTheCursor) {
    FakeHost host;
    Runtime rt(host);
    rt.console.print_line("start");
    host.command_result = [&host](const std::string&) {
        host.cursor_answer = {25, 7}; // the command wrote down to the last row
        return 0;
    };
    rt.system.run_command("copy a b");
    // The command stopped in column 7 of row 25, in the middle of a line. The screen scrolls once
    // and printing resumes at the start of row 24, so nothing is appended to the command's text.
    EXPECT_EQ(rt.console.cursor_row(), 24);
    EXPECT_EQ(rt.console.column(), 1);
    EXPECT_EQ(host.scrolls, 1);
}

// A command that wrote nothing to the terminal left the cursor where the program put it:
// the terminal is not asked again (each question can cost a slow link's round trip).
TEST(RunCommand, TheCursorIsAskedForOnlyAfterACommandThatMayHaveWritten) {
    FakeHost host;
    Runtime rt(host);
    rt.console.print_line("start");
    // Taken after the first print, so that only questions caused by the commands are counted.
    const int asked_before = host.cursor_queries;
    host.command_report = [](const std::string& text) {
        CommandReport report;
        report.wrote_to_terminal = text != "copy quiet";
        return report;
    };
    rt.system.run_command("copy quiet");
    EXPECT_EQ(host.cursor_queries, asked_before);
    EXPECT_EQ(rt.console.cursor_row(), 2) << "printing goes on below the line printed";
    EXPECT_EQ(rt.console.column(), 1);
    rt.system.run_command("copy spoke");
    EXPECT_EQ(host.cursor_queries, asked_before + 1);
}

TEST(RunCommand, AnInterpreterThatCannotStartFails) {
    FakeHost host;
    host.command_start_error = kIllegalFunctionCall;
    Runtime rt(host);
    EXPECT_EQ(error_of([&] { rt.system.run_command("copy a b"); }), kIllegalFunctionCall);
}

TEST(ErrorTable, MessagesAndLocation) {
    EXPECT_STREQ(error_message(53), "File not found");
    EXPECT_STREQ(error_message(75), "Path/File access error");
    EXPECT_STREQ(error_message(99), "Unprintable error");
    const Place here = Place::here();
    std::string loc = location_text(here);
    // The text is four characters, a colon and four more. The size is asserted first because the
    // lines below index into it.
    ASSERT_EQ(loc.size(), 9u);
    EXPECT_EQ(loc[4], ':');
    EXPECT_EQ(loc.find_first_not_of("0123456789ABCDEF:"), std::string::npos);
    EXPECT_EQ(std::stoul(loc.substr(5), nullptr, 16), here.line); // the line of the step
}

} // namespace
} // namespace marloven
