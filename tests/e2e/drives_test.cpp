// The working drive named by the argument: where the schedule is read and the copies run,
// and the errors of a drive that cannot be selected or holds no schedule.
#include <regex>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

// The start directory and drive D each hold a schedule naming its own files, and so does a
// directory below D's root that an argument names, so the output shows which one was read.
class Drives : public E2eTest {
  protected:
    RecordingInterpreter interpreter{tmp};
    std::string drive_d = tmp.make_dir("d");

    void SetUp() override {
        write_schedule({schedule_line("12-31", "START.SRC", "START.TGT")});
        write_schedule({schedule_line("12-31", "DRIVE.SRC", "DRIVE.TGT")}, "d");
        write_schedule({schedule_line("12-31", "DAILY.SRC", "DAILY.TGT")}, "d/backup/daily");
        tmp.make_dir("e");
    }

    RunOptions options(const std::vector<std::string>& args) {
        RunOptions o = plain_options();
        o.args = args;
        o.env["COMSPEC"] = interpreter.path();
        o.env["MARLOVEN_DRIVE_D"] = drive_d;
        o.env["MARLOVEN_DRIVE_E"] = tmp.at("e");         // exists, holds no schedule
        o.env["MARLOVEN_DRIVE_F"] = tmp.at("not-there"); // its root is missing
        return o;
    }
};

enum class Where { start, drive_d };
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    Where where;
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};
class WorkingDrive : public Drives, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(WorkingDrive, ReadsScheduleAndCopiesThere) {
    PlainResult r = run_plain(options(GetParam().args));
    const bool on_d = GetParam().where == Where::drive_d;
    const std::string name = on_d ? "DRIVE" : "START";
    EXPECT_EQ(describe(r.exit), "exit status 0") << r.out;
    EXPECT_EQ(r.out, "\r\nCopied " + name + ".SRC to " + name +
                         ".TGT\r\n\r\nDisplaying for  10  seconds,  or press any key to "
                         "continue...  ");
    auto calls = interpreter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg2, "copy " + name + ".SRC " + name + ".TGT > NUL");
    EXPECT_EQ(calls[0].dir, on_d ? drive_d : start_dir) << "the copy runs on the working drive";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, WorkingDrive,
    ::testing::Values(ArgumentCase{"NoArgument", {}, Where::start},
                      ArgumentCase{"DriveD", {"D:"}, Where::drive_d},
                      ArgumentCase{"LowerCaseWithDirectory", {"d:\\backup\\daily"}, Where::drive_d},
                      ArgumentCase{"BlankPadded", {"  D:   "}, Where::drive_d},
                      ArgumentCase{"SeveralWords", {"D:", "NOW"}, Where::drive_d},
                      ArgumentCase{"TabInFront", {"\tD:"}, Where::start},
                      ArgumentCase{"NoColon", {"D"}, Where::start},
                      ArgumentCase{"ColonAtThree", {"AB:"}, Where::start},
                      ArgumentCase{"StartDrive", {"C:"}, Where::start}),
    [](const auto& info) { return std::string(info.param.name); });

// Drives that cannot be used: the report is the whole output (or follows the first line end
// once the schedule is being opened), nothing is copied, exit status 255.
struct DriveErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* output; // a regular expression; ADDR stands for the location
    friend void PrintTo(const DriveErrorCase& c, std::ostream* os) { *os << c.name; }
};
class DriveError : public Drives, public ::testing::WithParamInterface<DriveErrorCase> {};

TEST_P(DriveError, EndsWithRunTimeErrorReport) {
    PlainResult r = run_plain(options(GetParam().args));
    EXPECT_EQ(describe(r.exit), "exit status 255");
    const std::string pattern = std::regex_replace(std::string(GetParam().output),
                                                   std::regex("ADDR"), "[0-9A-F]{4}:[0-9A-F]{4}");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(pattern))) << r.out;
    EXPECT_TRUE(interpreter.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveError,
    ::testing::Values(
        DriveErrorCase{"DigitDrive",
                       {"1:"},
                       "\r\nIllegal function call in module MARLOVEN at address ADDR\r\n"},
        DriveErrorCase{"BracketDrive",
                       {"[:"},
                       "\r\nIllegal function call in module MARLOVEN at address ADDR\r\n"},
        DriveErrorCase{"UndefinedLetter",
                       {"Q:"},
                       "\r\nDevice unavailable in module MARLOVEN at address ADDR\r\n"},
        DriveErrorCase{
            "NoSchedule", {"E:"}, "\r\n\r\nFile not found in module MARLOVEN at address ADDR\r\n"},
        DriveErrorCase{"RootMissing",
                       {"F:"},
                       "\r\n\r\nDisk not ready in module MARLOVEN at address ADDR\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Drives, UndefinedLetterOnTerminalGivesTheReportThenTheFix) {
    PtyOptions o = pty_options();
    o.args = {"Q:"};
    PtyScreen s(o);
    expect_exit(s.answer_exit_prompt(), exit_code(255), s);
    EXPECT_EQ(s.row_text(1), "");
    EXPECT_TRUE(std::regex_match(
        s.row_text(2),
        std::regex("Device unavailable in module MARLOVEN at address [0-9A-F]{4}:[0-9A-F]{4}")))
        << s.screen_text();
    EXPECT_EQ(s.row_text(3), "");
    EXPECT_EQ(s.row_text(4), kExitPrompt);
    // Then, after the end, the line on standard error that says how to mend it.
    EXPECT_EQ(s.row_text(5).rfind("marloven: drive Q: does not exist here", 0), 0u)
        << s.screen_text();
    EXPECT_EQ(s.cursor().col, 1);
    EXPECT_GT(s.cursor().row, 5);
}

} // namespace
} // namespace marloven::testing
