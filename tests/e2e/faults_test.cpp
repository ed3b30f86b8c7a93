// Faults and bad input: an unreadable schedule, one that is a directory, a working directory
// that is gone, random bytes, and standard output that cannot be written. Each run must end
// the way it should, losing nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "e2e_support.h"

namespace e2e {
namespace {

using Faults = E2eTest;

// "\r\nMESSAGE in module MARLOVEN at address XXXX:XXXX\r\n" at the end of the output.
void expect_report_at_end(const std::string& out, const std::string& message) {
    const std::string tail = message + " in module MARLOVEN at address ";
    std::size_t at = out.rfind(tail);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.size(), at + tail.size() + 9 + 2) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

TEST_F(Faults, ScheduleThatIsADirectoryOrUnreadable) {
    tmp.make_dir("start/marloven.cfg");
    PlainResult dir = run_plain(plain_options());
    EXPECT_EQ(describe(dir.exit), describe(exit_code(255)));
    expect_report_at_end(dir.out, "Path/File access error");

    // A permission refusal needs a user that permissions apply to.
    TempDir other;
    other.write_file("marloven.cfg", schedule({schedule_line("12-31", "A", "B")}));
    chmod(other.path().c_str(), 0755);
    chmod(other.at("marloven.cfg").c_str(), 0200);
    RunOptions o;
    o.cwd = other.path();
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed as root";
        o.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        o.env["LD_PRELOAD"] = ""; // the fake clock's shared state is root's; no date is needed
    }
    PlainResult refused = run_plain(o);
    EXPECT_EQ(describe(refused.exit), describe(exit_code(255))) << refused.err << refused.out;
    expect_report_at_end(refused.out, "Path/File access error");
}

TEST_F(Faults, WorkingDirectoryRemovedBeforeTheScheduleIsRead) {
    // The program starts in a directory that no longer exists: nothing can be read there.
    std::string gone = tmp.make_dir("gone");
    RunOptions o;
    o.cwd = gone;
    o.wrapper = {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\""};
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), describe(exit_code(255))) << r.err;
    ASSERT_TRUE(r.out.find("Device unavailable") != std::string::npos ||
                r.out.find("Path not found") != std::string::npos)
        << r.out;
}

TEST_F(Faults, RandomBytesEndNormallyOrWithATableError) {
    std::mt19937 random(20261231);
    RecordingInterpreter interpreter(tmp);
    for (int round = 0; round < 3; ++round) {
        // Round 0: any bytes (a Ctrl-Z soon ends the data); round 1: no Ctrl-Z, so all ten
        // megabytes are read; round 2: text of digits and line ends, so dates occur.
        std::string bytes(10 * 1000 * 1000, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
            if (round > 0 && c == '\x1a') c = 'z';
            if (round == 2) c = "0123456789-12-31  \r\n;|\t"[static_cast<unsigned char>(c) % 23];
        }
        tmp.write_file("start/marloven.cfg", bytes);
        RunOptions o = plain_options();
        o.env["COMSPEC"] = interpreter.path();
        PlainResult r = run_plain(o, 60000ms);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(r.exit.exited) << describe(r.exit);
        if (r.exit.code == 255) {
            EXPECT_TRUE(r.out.find(" in module MARLOVEN at address ") != std::string::npos);
        } else {
            EXPECT_TRUE(r.exit.code == 0 || r.exit.code == 1) << r.exit.code;
        }
    }
}

TEST_F(Faults, OutputThatCannotBeWrittenLosesNoCopy) {
    RecordingInterpreter interpreter(tmp);
    write_schedule({schedule_line("12-31", "ONE", "T"), schedule_line("12-31", "TWO", "T"),
                    schedule_line("12-31", "FAIL", "T")});
    for (Output output : {Output::dev_full, Output::closed_pipe}) {
        std::remove(interpreter.log().c_str());
        RunOptions o = plain_options();
        o.env["COMSPEC"] = interpreter.path();
        PlainResult r = run_plain(o, 20000ms, output);
        EXPECT_EQ(describe(r.exit), describe(exit_code(1))); // the failed copy, nothing else
        EXPECT_EQ(interpreter.commands(),
                  (std::vector<std::string>{"copy ONE T > NUL", "copy TWO T > NUL",
                                            "copy FAIL T > NUL"}));
    }
}

} // namespace
} // namespace e2e
