// The argument forms that are not a drive, on the fake host.
#include <gtest/gtest.h>

#include "run/argument_forms.h"
#include "run/driver.h"
#include "run/schedule_check.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using testing::FakeHost;

std::string run_with(const std::string& arg, FakeHost& host) {
    host.stdout_console = false;
    host.args = {arg};
    host.exit_status = run_program(host);
    return host.stdout_bytes;
}

TEST(ArgumentForms, HelpAndVersionReadNothingAndEndWithZero) {
    for (const char* arg : {"--help", "/?", "--HELP", "-h", "-H", "--version"}) {
        FakeHost host;
        host.drive_dirs['D'] = "";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 0) << arg;
        EXPECT_EQ(out.find("No files"), std::string::npos) << arg; // no schedule was read
        EXPECT_TRUE(host.commands_run.empty());
        if (std::string(arg) == "--version") {
            // The version, then the licence the program is given under (LICENSE).
            EXPECT_EQ(out, std::string("marloven ") + MARLOVEN_VERSION + "\r\nLicence: MIT\r\n");
        } else {
            EXPECT_EQ(out.substr(0, 9), "marloven ") << arg;
            for (const char* word : {"COMSPEC", "NO_COLOR", "255", "MM-DD", "**-DD", "MM-**",
                                     "**-**", "--check [D:]", "2 an unknown option"})
                EXPECT_NE(out.find(word), std::string::npos) << word;
            // The POSIX host's own variables; the Windows console knows neither.
            for (const char* word : {"MARLOVEN_DRIVE_L", "TERM "}) {
#ifdef _WIN32
                EXPECT_EQ(out.find(word), std::string::npos) << word;
#else
                EXPECT_NE(out.find(word), std::string::npos) << word;
#endif
            }
        }
    }
}

TEST(ArgumentForms, ArgumentsWithoutADashPairStillNameDrives) {
    for (const char* arg : {"-help", "D", "D: NOW", "/? D:", "x--check"}) {
        FakeHost host;
        host.drive_dirs['D'] = "";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 255) << arg; // no schedule: the run went on as a run
        EXPECT_NE(out.find("File not found"), std::string::npos) << arg;
    }
}

TEST(ArgumentForms, UnknownOptionsReadNothingCopyNothingAndEndWithTwo) {
    const std::pair<const char*, const char*> cases[] = {
        {"--helpme", "--HELPME"},
        {"--check --help", "--CHECK --HELP"},
        {"--check x", "--CHECK X"},
        {"--check D: E:", "--CHECK D: E:"},
        {"--version D:", "--VERSION D:"},
        {"D: --chekc", "D: --CHEKC"},
        {"--", "--"},
        {"--check\tD:", "--CHECK\tD:"},
    };
    for (const auto& [arg, shown] : cases) {
        FakeHost host;
        host.drive_dirs['D'] = "";
        host.files["C:marloven.cfg"] = "12-31  a                                   b\r\n";
        host.files["D:marloven.cfg"] = "12-31  a                                   b\r\n";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 2) << arg;
        EXPECT_TRUE(host.commands_run.empty()) << arg;
        EXPECT_EQ(host.drive, 'C') << arg;
        EXPECT_EQ(out.rfind(std::string("unknown option ") + shown + "\r\nUsage: marloven [D:]", 0),
                  0u)
            << out;
        EXPECT_NE(out.find("marloven --check [D:]"), std::string::npos) << out;
        EXPECT_EQ(out.find("Due in the next"), std::string::npos) << out;
    }
}

TEST(ScheduleCheck, ReasonsForLinesThatAreNeverDueOrLoseText) {
    auto job = testing::schedule_line;
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {job("12-31", "a", "b"), {}},
        {job("02-28", "a", "b"), {}},
        {job("1-05", "a", "b"), {"the date is not MM-DD, never due"}},
        {job("01/05", "a", "b"), {"the date is not MM-DD, never due"}},
        {job("13-01", "a", "b"), {"no calendar has 13-01, never due"}},
        {job("04-31", "a", "b"), {"no calendar has 04-31, never due"}},
        {job("00-10", "a", "b"), {"no calendar has 00-10, never due"}},
        {job("02-29", "a", "b"), {"02-29 is due only in leap years"}},
        {job("**-**", "a", "b"), {}},
        {job("**-31", "a", "b"), {}},
        {job("02-**", "a", "b"), {}},
        {job("**-32", "a", "b"), {"no calendar has **-32, never due"}},
        {job("**-00", "a", "b"), {"no calendar has **-00, never due"}},
        {job("13-**", "a", "b"), {"no calendar has 13-**, never due"}},
        {job("*-**", "a", "b"), {"the date is not MM-DD, MM-**, **-DD or **-**, never due"}},
        {job("**-*1", "a", "b"), {"the date is not MM-DD, MM-**, **-DD or **-**, never due"}},
        {job("**/**", "a", "b"), {"the date is not MM-DD, MM-**, **-DD or **-**, never due"}},
        {"\t" + job("12-31", "a", "b"), {"begins with a tab, never due"}},
        {job("12-31", std::string(36, 's'), "b"), {"text in columns 42-43 is ignored"}},
        {"12-31 C:\\LEDGER\\MONTH.DAT" + std::string(21, ' ') + "b",
         {"text in columns 6-7 is ignored"}},
        {"12-31  " + job("", "", "b").substr(7), {"no source"}},
        {"12-31 " + std::string(37, ' ') + "b", {"no source"}},
        {"12-31x a", {"text in columns 6-7 is ignored", "no target"}},
        {job("12-31", "a", std::string(36, 't')), {"text past column 77 is ignored"}},
        {job("12-31", "", "b"), {"no source"}},
        {"12-31", {"no source", "no target"}},
        {"", {"empty line, never due"}},
    };
    for (const auto& [line, reasons] : cases)
        EXPECT_EQ(check_job_line(line), reasons) << line;
}

TEST(ScheduleCheck, ReportsLinesThenASummaryOfTheNextSevenDays) {
    FakeHost host;
    host.set_date(2026, 12, 28);
    host.files["C:marloven.cfg"] = "; jobs\r\n"
                                   "12-31  a                                   b\r\n"
                                   "01-02  a                                   b\r\n"
                                   "13-01  a                                   b\r\n"
                                   "01-04  a                                   b\r\n";
    std::string out = run_with("--check", host);
    EXPECT_EQ(host.exit_status, 1);
    EXPECT_EQ(out, "line 4: no calendar has 13-01, never due\r\n"
                   "4 job lines, 1 comment lines\r\n"
                   "Due in the next seven days:\r\n"
                   "  12-28  0\r\n  12-29  0\r\n  12-30  0\r\n  12-31  1\r\n"
                   "  01-01  0\r\n  01-02  1\r\n  01-03  0\r\n");
    EXPECT_TRUE(host.commands_run.empty());
}

TEST(ScheduleCheck, TheNextSevenDaysCountTheEveryDayAndEveryMonthForms) {
    FakeHost host;
    host.set_date(2026, 12, 28);
    host.files["C:marloven.cfg"] = "**-**  a                                   b\r\n"
                                   "**-01  a                                   b\r\n"
                                   "01-**  a                                   b\r\n"
                                   "12-**  a                                   b\r\n"
                                   "**-30  a                                   b\r\n";
    std::string out = run_with("--check", host);
    EXPECT_EQ(host.exit_status, 0);
    EXPECT_EQ(out, "5 job lines, 0 comment lines\r\n"
                   "Due in the next seven days:\r\n"
                   "  12-28  2\r\n  12-29  2\r\n  12-30  3\r\n  12-31  2\r\n"
                   "  01-01  3\r\n  01-02  2\r\n  01-03  2\r\n");
}

TEST(ScheduleCheck, CleanFileEndsWithZeroAndAnUnreadableOneWith255) {
    FakeHost clean;
    clean.files["C:marloven.cfg"] = "12-31  a                                   b\r\n";
    run_with("--check", clean);
    EXPECT_EQ(clean.exit_status, 0);
    FakeHost missing;
    std::string out = run_with("--check", missing);
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_NE(out.find("File not found in module MARLOVEN"), std::string::npos);
}

TEST(ScheduleCheck, ChecksTheNamedDrivesScheduleWhicheverSideTheDriveStands) {
    for (const char* arg : {"--check D:", "D: --check", "--check d:\\daily", "  --CHECK   D:  "}) {
        FakeHost host;
        host.drive_dirs['D'] = "DAILY";
        host.files["C:marloven.cfg"] = "12-31  c                                   c\r\n";
        host.files["D:marloven.cfg"] = "12-31  d                                   d\r\n"
                                       "12-31 C:\\LEDGER\\MONTH.DAT                     e\r\n";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 1) << arg;
        EXPECT_TRUE(host.commands_run.empty()) << arg;
        EXPECT_EQ(host.drive, 'C') << arg; // the start drive is current again
        EXPECT_EQ(out.rfind("line 2: text in columns 6-7 is ignored\r\n"
                            "2 job lines, 0 comment lines\r\n",
                            0),
                  0u)
            << arg << "\n"
            << out;
    }
}

TEST(ScheduleCheck, ADriveThatDoesNotExistIsReportedBeforeAnythingIsRead) {
    FakeHost host;
    host.files["C:marloven.cfg"] = "12-31  c                                   c\r\n";
    std::string out = run_with("--check Q:", host);
    EXPECT_EQ(host.exit_status, 255);
    EXPECT_EQ(out.find("Device unavailable in module MARLOVEN"), 2u) << out;
    EXPECT_EQ(out.find("job lines"), std::string::npos);
}

} // namespace
} // namespace marloven
