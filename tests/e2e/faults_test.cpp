// Faults and bad input: an unreadable schedule, one that is a directory, a working directory
// that is gone, random bytes, and standard output that cannot be written. Each run must end
// the way it should, losing nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "e2e_support.h"

namespace marloven::testing {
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
    other.write_file("marloven.cfg", schedule_text({schedule_line("12-31", "A", "B")}));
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
} // namespace marloven::testing

namespace marloven::testing {
namespace {

using CopyFaults = E2eTest;

std::string pattern_bytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 4096);
    return bytes;
}

TEST_F(CopyFaults, TargetOverAFileSizeLimitFailsAndKeepsThePreviousTarget) {
    tmp.write_file("start/BIG.DAT", pattern_bytes(1 << 20, 'b'));
    tmp.write_file("start/OLD.DAT", "the previous copy\n");
    write_schedule({schedule_line("12-31", "BIG.DAT", "OLD.DAT")});
    RunOptions o = plain_options();
    o.wrapper = {"/usr/bin/prlimit", "--fsize=65536"};
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), describe(exit_code(1))) << r.err;
    EXPECT_EQ(r.out.substr(0, 29), "\r\nFailed BIG.DAT to OLD.DAT\r\n");
    EXPECT_EQ(read_file(tmp.at("start/OLD.DAT")), "the previous copy\n");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(start_dir))
        entries += e.path().filename() != "marloven.cfg";
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

TEST_F(CopyFaults, KilledMidCopyLeavesThePreviousTargetReadable) {
    // A gigabyte, so that the copy is still running when the kill comes.
    const std::string source = tmp.at("start/HUGE.DAT");
    {
        std::ofstream out(source, std::ios::binary);
        const std::string block = pattern_bytes(1 << 20, 'h');
        for (int i = 0; i < 1024; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string old_target = "yesterday's copy, still wanted\n";
    tmp.write_file("start/KEEP.DAT", old_target);
    write_schedule({schedule_line("12-31", "HUGE.DAT", "KEEP.DAT")});
    PtyOptions o = pty_options();
    PtyScreen s(o);
    std::this_thread::sleep_for(150ms);
    s.send_signal(SIGKILL);
    auto exit = s.wait_exit(20000ms);
    ASSERT_TRUE(exit.has_value());
    const auto size = std::filesystem::file_size(tmp.at("start/KEEP.DAT"));
    // Either the old target, untouched, or (had the copy finished) the whole new one.
    if (size == old_target.size()) {
        EXPECT_EQ(read_file(tmp.at("start/KEEP.DAT")), old_target);
    } else {
        EXPECT_EQ(size, std::filesystem::file_size(source));
    }
    std::filesystem::remove(source);
}

TEST_F(CopyFaults, ShellSyntaxInOperandsRunsNothing) {
    tmp.write_file("start/A.DAT", "a");
    // Any shell would run "touch canary" in the start directory for one of these.
    const std::string canary = tmp.at("start/canary");
    const std::vector<std::string> operands = {
        "$(touch canary)",    "`touch canary`",      "A.DAT;touch canary",  "A.DAT&touch canary",
        "A.DAT|touch canary", "A.DAT&&touch canary", "\"$(touch canary)\"",
    };
    std::vector<std::string> lines;
    for (const std::string& op : operands) {
        lines.push_back(schedule_line("12-31", op, "B.DAT"));
        lines.push_back(schedule_line("12-31", "A.DAT", op));
    }
    write_schedule(lines);
    PlainResult r = run_plain(plain_options());
    ASSERT_TRUE(r.exit.exited) << describe(r.exit);
    EXPECT_FALSE(file_exists(canary)) << r.out << r.err;
}

} // namespace
} // namespace marloven::testing
