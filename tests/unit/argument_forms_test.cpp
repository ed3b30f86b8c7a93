// The argument forms that are not a drive, on the fake host.
#include <gtest/gtest.h>

#include "run/argument_forms.h"
#include "run/driver.h"
#include "support/fake_host.h"

namespace marloven {
namespace {

using testing::FakeHost;
using testing::run_with;

// The next test sets up its host the same way and its drive arguments end with 255, so status 0
// here shows that these forms are answered without a run. Upper and lower case count the same.
TEST(ArgumentForms, HelpAndVersionReadNothingAndEndWithZero) {
    for (const char* arg : {"--help", "/?", "--HELP", "-h", "-H", "--version"}) {
        FakeHost host;
        host.drive_dirs['D'] = "";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 0) << arg;
        EXPECT_EQ(out.find("No files"), std::string::npos) << arg; // no schedule was read
        EXPECT_TRUE(host.commands_run.empty());
        // The version output is compared whole, so one more line would fail; the help text is only
        // searched for words.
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

// Near misses of the option forms: one dash before a word, text after /?, or a dash pair inside a
// word instead of at its start. They are taken as drive arguments.
TEST(ArgumentForms, ArgumentsWithoutADashPairStillNameDrives) {
    for (const char* arg : {"-help", "D", "D: NOW", "/? D:", "x--check"}) {
        FakeHost host;
        host.drive_dirs['D'] = "";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 255) << arg; // no schedule: the run went on as a run
        EXPECT_NE(out.find("File not found"), std::string::npos) << arg;
    }
}

// The argument is shown whole and in upper case, not just the word at fault: D: --chekc comes back
// as D: --CHEKC, and a tab stays a tab.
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
        // Both drives hold a line for 12-31, the fake host's date unless a test sets another, so
        // an argument taken for a run would leave a command in commands_run.
        host.files["C:marloven.cfg"] = "12-31  a                                   b\r\n";
        host.files["D:marloven.cfg"] = "12-31  a                                   b\r\n";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 2) << arg;
        EXPECT_TRUE(host.commands_run.empty()) << arg;
        EXPECT_EQ(host.drive, 'C') << arg;
        // rfind with position 0 can match only at the start, so nothing may be printed before the
        // message.
        EXPECT_EQ(out.rfind(std::string("unknown option ") + shown + "\r\nUsage: marloven [D:]", 0),
                  0u)
            << out;
        EXPECT_NE(out.find("marloven --check [D:]"), std::string::npos) << out;
        EXPECT_EQ(out.find("Due in the next"), std::string::npos) << out;
    }
}

} // namespace
} // namespace marloven
