// Runs that catch up (--catch-up[=DAYS], MARLOVEN_CATCH_UP) on the fake host: the jobs of the
// days missed since the last completed run, each once in file order, and the state file
// written only in this mode and only after a run that made every due copy.
#include <gtest/gtest.h>

#include "run/driver.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using testing::FakeHost;

const char* const kState = "C:marloven.day";

// One job a line, the source naming the line.
std::string schedule_of(const std::vector<std::pair<std::string, std::string>>& jobs) {
    std::string text = "; jobs\r\n";
    for (const auto& [date, source] : jobs)
        text += testing::schedule_line(date, source, "T") + "\r\n";
    return text;
}

// The lines are not in date order, so a run that went day by day would copy in another order:
// DEC29B stands last although its day comes before DEC31. The date **-** matches each day, **-31
// the 31st of any month that has one, and 02-29 only a leap day.
const std::string kSchedule = schedule_of({{"12-27", "DEC27"},
                                           {"**-**", "DAILY"},
                                           {"12-29", "DEC29"},
                                           {"12-30", "DEC30"},
                                           {"**-31", "LAST"},
                                           {"12-31", "DEC31"},
                                           {"01-01", "JAN01"},
                                           {"02-29", "LEAP"},
                                           {"12-29", "DEC29B"}});

struct Outcome {
    int status;
    std::vector<std::string> sources; // of the copies made, in order
    std::string out;
    // Has no value when the file does not exist, which differs from an empty file: a run passes
    // over the first quietly and calls the second damaged.
    std::optional<std::string> state;
};

Outcome run(FakeHost& host, std::vector<std::string> args) {
    host.stdout_console = false;
    host.args = std::move(args);
    Outcome r;
    r.status = run_program(host);
    // The source begins at index 5 of a command and ends at the next space: for DEC29 that space
    // is at 10, and 10 - 5 leaves its five characters.
    for (const std::string& c : host.commands_run)
        r.sources.push_back(c.substr(5, c.find(' ', 5) - 5));
    r.out = host.stdout_bytes;
    // Asks count first, since operator[] would add an empty state file to the host.
    if (host.files.count(kState)) r.state = host.files[kState];
    return r;
}

using Sources = std::vector<std::string>;

// The days covered run from the day after the state's date to today, but reach back no further
// than DAYS, seven when no number is given. From 2026-12-27 to 12-31 that is the 28th to the 31st:
// DEC27 stays out, and DAILY is copied once though four days match it. With a limit of 2 and a
// state a month old it is the 29th to the 31st.
TEST(CatchUp, MissedDaysJobsRunOnceInFileOrder) {
    struct Case {
        const char* name;
        int y, m, d;         // today
        const char* state;   // marloven.day before, nullptr for none
        const char* option;  // the argument
        Sources sources;     // the copies made
        const char* written; // marloven.day after
    } cases[] = {
        {"no state: today's jobs",
         2026,
         12,
         31,
         nullptr,
         "--catch-up",
         {"DAILY", "LAST", "DEC31"},
         "2026-12-31\r\n"},
        {"last run yesterday: today's jobs",
         2026,
         12,
         31,
         "2026-12-30\r\n",
         "--catch-up",
         {"DAILY", "LAST", "DEC31"},
         "2026-12-31\r\n"},
        {"last run today: today's jobs again",
         2026,
         12,
         31,
         "2026-12-31\r\n",
         "--catch-up",
         {"DAILY", "LAST", "DEC31"},
         "2026-12-31\r\n"},
        {"three days missed",
         2026,
         12,
         31,
         "2026-12-27\r\n",
         "--catch-up",
         {"DAILY", "DEC29", "DEC30", "LAST", "DEC31", "DEC29B"},
         "2026-12-31\r\n"},
        {"a month missed, seven days back",
         2026,
         12,
         31,
         "2026-11-30",
         "--catch-up",
         {"DEC27", "DAILY", "DEC29", "DEC30", "LAST", "DEC31", "DEC29B"},
         "2026-12-31\r\n"},
        {"a month missed, two days back",
         2026,
         12,
         31,
         "2026-11-30",
         "--catch-up=2",
         {"DAILY", "DEC29", "DEC30", "LAST", "DEC31", "DEC29B"},
         "2026-12-31\r\n"},
        {"across the year's end",
         2027,
         1,
         1,
         "2026-12-29\r\n",
         "--CATCH-UP",
         {"DAILY", "DEC30", "LAST", "DEC31", "JAN01"},
         "2027-01-01\r\n"},
        {"over 29 February",
         2028,
         3,
         1,
         "2028-02-27\r\n",
         "--catch-up",
         {"DAILY", "LEAP"},
         "2028-03-01\r\n"},
        {"a year back at most",
         2027,
         12,
         31,
         "2020-01-01",
         "--catch-up=366",
         {"DEC27", "DAILY", "DEC29", "DEC30", "LAST", "DEC31", "JAN01", "DEC29B"},
         "2027-12-31\r\n"},
    };
    // The last case reaches back 366 days from 2027-12-31 to 2026-12-30, a span without a 29
    // February, so LEAP is missing from its copies.
    for (const Case& k : cases) {
        FakeHost host;
        host.set_date(k.y, k.m, k.d);
        host.files["C:marloven.cfg"] = kSchedule;
        if (k.state) host.files[kState] = k.state;
        Outcome r = run(host, {k.option});
        EXPECT_EQ(r.status, 0) << k.name;
        EXPECT_EQ(r.sources, k.sources) << k.name;
        EXPECT_EQ(r.state, std::optional<std::string>(k.written)) << k.name;
        // One replacement is expected even when the state already holds today's date.
        EXPECT_EQ(host.replaces, 1) << k.name;
        EXPECT_EQ(r.out.rfind("\r\nCopied ", 0), 0u) << k.name << "\n" << r.out; // as ever
    }
}

// The state is eleven days old, so a run that used it would also copy the jobs of the 27th, 29th
// and 30th.
TEST(CatchUp, WithoutTheOptionNothingIsReadOrWritten) {
    FakeHost host;
    host.files["C:marloven.cfg"] = kSchedule;
    host.files[kState] = "2026-12-20\r\n";
    Outcome r = run(host, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.sources, (Sources{"DAILY", "LAST", "DEC31"}));
    EXPECT_EQ(r.state, std::optional<std::string>("2026-12-20\r\n"));
    EXPECT_EQ(host.replaces, 0);
}

// Leaving the old date in place keeps the missed days open: a later catch-up run starts again from
// 12-28, as far as its limit of days allows.
TEST(CatchUp, ARunThatDidNotCompleteLeavesTheStateAsItWas) {
    const std::string before = "2026-12-27\r\n";
    {
        SCOPED_TRACE("a copy failed");
        FakeHost host;
        host.files["C:marloven.cfg"] = kSchedule;
        host.files[kState] = before;
        // The bool becomes the command's result: 1, a failure, for DEC30 and 0 for the rest. The
        // run goes on after the failure and ends with status 1.
        host.command_result = [](const std::string& c) { return c.find("DEC30") != c.npos; };
        Outcome r = run(host, {"--catch-up"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.sources.size(), 6u); // every job was tried
        EXPECT_EQ(r.state, before);
        EXPECT_EQ(host.replaces, 0);
    }
    {
        SCOPED_TRACE("Ctrl+C after the second copy");
        FakeHost host;
        host.files["C:marloven.cfg"] = kSchedule;
        host.files[kState] = before;
        host.command_result = [&host](const std::string& c) {
            // The space after DEC29 keeps DEC29B from matching.
            if (c.find("DEC29 ") != c.npos) { // the command takes one, the run the other
                host.break_at(0);
                host.break_at(0);
            }
            return 0;
        };
        Outcome r = run(host, {"--catch-up"});
        EXPECT_EQ(r.sources, (Sources{"DAILY", "DEC29"}));
        EXPECT_EQ(r.state, before);
        EXPECT_EQ(host.replaces, 0);
    }
    {
        SCOPED_TRACE("a run-time error");
        FakeHost host;
        host.files["C:marloven.cfg"] = kSchedule;
        host.files[kState] = before;
        // Here the command cannot even be started, which ends the run with 255; a command that
        // starts and then fails gives 1.
        host.command_start_error = kFileNotFound;
        Outcome r = run(host, {"--catch-up"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.state, before);
        EXPECT_EQ(host.replaces, 0);
    }
    {
        SCOPED_TRACE("the state cannot be written");
        FakeHost host;
        host.files["C:marloven.cfg"] = kSchedule;
        host.files[kState] = before;
        // No command is made to fail here; the refused replacement of the state file alone turns
        // the status into 255.
        host.replace_errors[kState] = kPermissionDenied;
        Outcome r = run(host, {"--catch-up"});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("Permission denied in module MARLOVEN"), std::string::npos) << r.out;
        EXPECT_EQ(r.state, before);
    }
}

TEST(CatchUp, ADamagedOrLaterStateIsSaidAndTodaysJobsRun) {
    // A state counts as damaged unless it is a real date in full form: an empty file, 30 February
    // and a one-digit day are all refused. A date after today is well formed but cannot be used,
    // so its message names it.
    const std::pair<std::string, std::string> cases[] = {
        {"garbage\r\n", "marloven.day is damaged: catching up from today only\r\n"},
        {"", "marloven.day is damaged: catching up from today only\r\n"},
        {"2026-02-30\r\n", "marloven.day is damaged: catching up from today only\r\n"},
        {"2026-12-3\r\n", "marloven.day is damaged: catching up from today only\r\n"},
        {std::string(40000, '2'), "marloven.day is damaged: catching up from today only\r\n"},
        {"2027-01-05\r\n",
         "marloven.day holds 2027-01-05, a day after today: catching up from today only\r\n"},
    };
    for (const auto& [state, said] : cases) {
        FakeHost host;
        host.files["C:marloven.cfg"] = kSchedule;
        host.files[kState] = state;
        Outcome r = run(host, {"--catch-up"});
        EXPECT_EQ(r.status, 0) << state;
        EXPECT_EQ(r.sources, (Sources{"DAILY", "LAST", "DEC31"})) << state;
        EXPECT_EQ(r.out.rfind(said + "\r\nCopied DAILY to T\r\n", 0), 0u) << r.out;
        // Today's date replaces the unusable one, so the next run starts from a good state.
        EXPECT_EQ(r.state, std::optional<std::string>("2026-12-31\r\n"));
    }
}

// The states are of 2026-12-20 and today is 12-31, so in the accepted cases with a limit that
// limit alone sets how far back the run goes: 3 covers the 28th to the 31st and gives six copies,
// 1 covers the 30th and 31st and gives four. The refused values 0 and 367 lie just outside the
// range.
TEST(CatchUp, TheSettingTheOptionAndTheirCounts) {
    struct Case {
        std::vector<std::string> args;
        const char* setting; // nullptr: not set
        int status;
        std::size_t copies;
    } cases[] = {
        {{}, "3", 0, 6},                         // 12-28 to 12-31
        {{}, "", 0, 3},                          // empty: not set
        {{"--catch-up=1"}, "7", 0, 4},           // the option wins
        {{"--catch-up=7", "D:"}, nullptr, 0, 1}, // drive D's schedule
        {{"D:", "--catch-up"}, nullptr, 0, 1},   // either side of the drive
        {{}, "x", 2, 0},
        {{}, "0", 2, 0},
        {{}, "367", 2, 0},
        {{"--catch-up=0"}, nullptr, 2, 0},
        {{"--catch-up="}, nullptr, 2, 0},
        {{"--catch-up=8x"}, nullptr, 2, 0},
        {{"--catch-up", "--check"}, nullptr, 2, 0},
        {{"--catch-up", "--catch-up"}, nullptr, 2, 0},
        {{"--catch-upx"}, nullptr, 2, 0},
    };
    for (const Case& k : cases) {
        FakeHost host;
        host.drive_dirs['D'] = "";
        host.files["C:marloven.cfg"] = kSchedule;
        // Drive D's one job is for the 30th, a day before today, so it is copied only if the run
        // catches up, and with D's own schedule.
        host.files["D:marloven.cfg"] = testing::schedule_line("12-30", "D30", "T") + "\r\n";
        host.files[kState] = "2026-12-20\r\n";
        host.files["D:marloven.day"] = "2026-12-20\r\n";
        if (k.setting) host.env["MARLOVEN_CATCH_UP"] = k.setting;
        Outcome r = run(host, k.args);
        const std::string name =
            (k.args.empty() ? "" : k.args[0]) + " " + (k.setting ? k.setting : "-");
        EXPECT_EQ(r.status, k.status) << name << "\n" << r.out;
        EXPECT_EQ(r.sources.size(), k.copies) << name;
        // A bad setting is reported with its name and value, a bad option as an unknown option;
        // either must stop the run before the state is replaced.
        if (k.status == 2) {
            EXPECT_EQ(host.replaces, 0) << name;
            EXPECT_TRUE(k.setting ? r.out == "MARLOVEN_CATCH_UP=" + std::string(k.setting) +
                                                 " is not a number of days from 1 to 366\r\n"
                                  : r.out.rfind("unknown option ", 0) == 0)
                << name << "\n"
                << r.out;
        }
    }
    FakeHost host; // the state beside the schedule it belongs to
    host.drive_dirs['D'] = "";
    // A schedule without jobs still counts as a completed run, so the date is written.
    host.files["D:marloven.cfg"] = "";
    run(host, {"D:", "--catch-up"});
    EXPECT_EQ(host.files["D:marloven.day"], "2026-12-31\r\n");
    EXPECT_EQ(host.files.count(kState), 0u);
}

} // namespace
} // namespace marloven
