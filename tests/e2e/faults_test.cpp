// Faults and bad input: an unreadable schedule, one that is a directory, a working directory
// that is gone, random bytes, and standard output that cannot be written. Each run must end
// the way it should, losing nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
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

// Standard output on a full disk or a closed pipe: the copies are made, and the run says on
// standard error that its report was lost, with status 1 instead of 0.
TEST_F(Faults, OutputThatCannotBeWrittenIsAnErrorOfItsOwn) {
    tmp.write_file("start/A.DAT", "a\n");
    write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
    for (Output output : {Output::dev_full, Output::closed_pipe}) {
        std::remove(tmp.at("start/B.DAT").c_str());
        PlainResult r = run_plain(plain_options(), 20000ms, output);
        EXPECT_EQ(describe(r.exit), describe(exit_code(1)));
        EXPECT_NE(r.err.find("marloven: the report could not be written to standard output: "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(tmp.at("start/B.DAT")), "a\n");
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

// A directory job killed at any moment: every target is its old file or the whole new
// one, never a part, whether the kill comes while the batch is written, flushed or renamed.
TEST_F(CopyFaults, KilledMidDirectoryJobLeavesEveryTargetOldOrComplete) {
    constexpr int kFiles = 48;
    std::vector<std::string> sources;
    for (int i = 0; i < kFiles; ++i) {
        sources.push_back(pattern_bytes((1 << 20) + i, static_cast<char>('a' + i % 26)));
        tmp.write_file("start/SRC/F" + std::to_string(100 + i) + ".DAT", sources.back());
    }
    write_schedule({schedule_line("12-31", "SRC", "DST")});
    int old_seen = 0, new_seen = 0;
    // Later and later kills, until one came before the renames and one after some of them.
    for (int delay_ms : {20, 60, 120, 200, 320, 500, 800, 1300, 2000, 3000, 5000}) {
        if (old_seen > 0 && new_seen > 0) break;
        SCOPED_TRACE(delay_ms);
        std::filesystem::remove_all(tmp.at("start/DST"));
        for (int i = 0; i < kFiles; ++i)
            tmp.write_file("start/DST/F" + std::to_string(100 + i) + ".DAT",
                           "old " + std::to_string(i));
        PtyScreen s(pty_options());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        s.send_signal(SIGKILL);
        ASSERT_TRUE(s.wait_exit(20000ms).has_value());
        for (int i = 0; i < kFiles; ++i) {
            const std::string got =
                read_file(tmp.at("start/DST/F" + std::to_string(100 + i) + ".DAT"));
            if (got == "old " + std::to_string(i)) {
                ++old_seen;
            } else {
                ++new_seen;
                EXPECT_TRUE(got == sources[i]) << "F" << 100 + i << ": " << got.size() << " bytes";
            }
        }
    }
    // Both kinds came up, or the kills missed the copy altogether.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
}

// Ctrl+C in the middle of a tree ("/S"): the copy of that tree ends, failed, and every target
// below it is its old file or the whole new one, early in the tree or after a batch was put
// in place; no temporary file is left, and the run goes on to its end.
TEST_F(CopyFaults, CtrlCInTheMiddleOfATreeLeavesEveryTargetOldOrComplete) {
    constexpr int kDirs = 12, kFiles = 10;
    std::map<std::string, std::string> sources;
    for (int d = 0; d < kDirs; ++d)
        for (int f = 0; f < kFiles; ++f)
            sources["D" + std::to_string(10 + d) + "/F" + std::to_string(f) + ".DAT"] =
                pattern_bytes((1 << 20) + d * kFiles + f, static_cast<char>('a' + d + f));
    for (const auto& [name, data] : sources)
        tmp.write_file("start/SRC/" + name, data);
    write_schedule({schedule_line("12-31", "SRC /S", "DST")});
    const std::filesystem::path dst = tmp.at("start/DST");
    auto new_copies = [&] {
        int n = 0;
        for (const auto& [name, data] : sources)
            n += std::filesystem::exists(dst / name) &&
                 std::filesystem::file_size(dst / name) == data.size();
        return n;
    };
    int old_seen = 0, new_seen = 0, interrupted = 0;
    // Once as soon as the first directory is made, once after a batch was put in place.
    for (int wanted : {0, 1, 0, 1}) {
        SCOPED_TRACE(wanted);
        std::filesystem::remove_all(dst);
        int i = 0;
        for (const auto& [name, data] : sources)
            if (i++ % 2) tmp.write_file("start/DST/" + name, "old " + name);
        PtyOptions o = pty_options();
        o.input = Input::bytes;
        o.input_bytes = "x";
        PtyScreen s(o);
        ASSERT_TRUE(s.wait_until([&] {
            return std::filesystem::exists(dst / "D10") && (wanted == 0 || new_copies() >= wanted);
        }));
        s.type("\x03");
        ASSERT_TRUE(s.wait_exit(20000ms).has_value());
        if (s.contains("Failed SRC /S to DST")) ++interrupted;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dst)) {
            if (e.is_directory()) continue;
            const std::string name = std::filesystem::relative(e.path(), dst).string();
            ASSERT_TRUE(sources.count(name)) << "a file that is no target: " << name;
            const std::string got = read_file(e.path());
            if (got == "old " + name) {
                ++old_seen;
            } else {
                ++new_seen;
                EXPECT_TRUE(got == sources[name]) << name << ": " << got.size() << " bytes";
            }
        }
    }
    // The Ctrl+C came in the middle of the tree, and both kinds of target were left.
    EXPECT_GT(interrupted, 0);
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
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

// The output's beginning: the first line end and the report lines.
void expect_report_lines(const std::string& out, const std::string& lines) {
    EXPECT_EQ(out.substr(0, lines.size() + 2), "\r\n" + lines) << out;
}

// The names in a directory.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A batch of copies holds a file descriptor each until it is put in place; with a limit of
// 20 open files a 100-file pattern must still be copied whole.
TEST_F(CopyFaults, LowOpenFileLimitStillCopiesEveryFile) {
    for (int i = 0; i < 100; ++i)
        tmp.write_file("start/SRC/F" + std::to_string(1000 + i), std::to_string(i));
    tmp.make_dir("start/DST");
    write_schedule({schedule_line("12-31", "SRC\\*.*", "DST")});
    RunOptions o = plain_options();
    o.wrapper = {"/usr/bin/prlimit", "--nofile=20"};
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), describe(exit_code(0))) << r.err;
    expect_report_lines(r.out, "Copied SRC\\*.* to DST\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(tmp.at("start/DST")).size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(read_file(tmp.at("start/DST/F" + std::to_string(1000 + i))), std::to_string(i));
}

// Two sources whose names differ only in letter case are one DOS name: the second would
// replace the first's copy, so it fails and the line is reported as failed.
TEST_F(CopyFaults, SourcesThatDifferOnlyInCaseDoNotOverwriteEachOther) {
    tmp.write_file("start/S/CASE.TXT", "upper\n");
    tmp.write_file("start/S/case.txt", "lower\n");
    tmp.write_file("start/T/Case.txt", "old\n");
    write_schedule({schedule_line("12-31", "S\\*.TXT", "T")});
    PlainResult r = run_plain(plain_options());
    EXPECT_EQ(describe(r.exit), describe(exit_code(1))) << r.err;
    expect_report_lines(r.out, "Failed S\\*.TXT to T\r\n");
    EXPECT_EQ(r.err, "Cannot copy " + tmp.at("start/S/case.txt") + " to " +
                         tmp.at("start/T/Case.txt") + ": this command already copied " +
                         tmp.at("start/S/CASE.TXT") + " there\n");
    EXPECT_EQ(names_in(tmp.at("start/T")), std::set<std::string>{"Case.txt"});
    EXPECT_EQ(read_file(tmp.at("start/T/Case.txt")), "upper\n");
}

// Operands that would make a file by accident: a quote left open swallows " > NUL" into the
// target's name, and a DOS device name is no file name. Each line fails, nothing is made, and
// the lines after them are copied.
TEST_F(CopyFaults, UnbalancedQuotesAndDeviceNamesMakeNoFile) {
    tmp.write_file("start/A.DAT", "a");
    write_schedule(
        {schedule_line("12-31", "A.DAT", "\"B.TXT"), schedule_line("12-31", "A.DAT", "CON"),
         schedule_line("12-31", "A.DAT", "prn.txt"), schedule_line("12-31", "AUX", "C.DAT"),
         schedule_line("12-31", "A.DAT", "LPT1:"), schedule_line("12-31", "A.DAT", "B.DAT")});
    PlainResult r = run_plain(plain_options());
    EXPECT_EQ(describe(r.exit), describe(exit_code(1))) << r.err;
    expect_report_lines(r.out, "Failed A.DAT to \"B.TXT\r\n"
                               "Failed A.DAT to CON\r\n"
                               "Failed A.DAT to prn.txt\r\n"
                               "Failed AUX to C.DAT\r\n"
                               "Failed A.DAT to LPT1:\r\n"
                               "Copied A.DAT to B.DAT\r\n");
    const std::string device = "Device not supported by the built-in interpreter - ";
    EXPECT_EQ(r.err, "Unbalanced quotes - copy A.DAT \"B.TXT > NUL\n" + device + "CON\n" + device +
                         "prn.txt\n" + device + "AUX\n" + device + "LPT1:\n");
    EXPECT_EQ(names_in(start_dir), (std::set<std::string>{"A.DAT", "B.DAT", "marloven.cfg"}));
}

// A target that is a link to a file: that file gets the copy and the link stays; an existing
// target keeps its owner and group (as root the copy could take them); another user's link
// is refused.
TEST_F(CopyFaults, TargetLinksAreWrittenThroughAndOwnersKept) {
    tmp.write_file("start/A.DAT", "new data\n");
    tmp.write_file("real/REAL.DAT", "old\n");
    std::filesystem::create_symlink(tmp.at("real/REAL.DAT"), tmp.at("start/LINK.DAT"));
    std::vector<std::string> lines = {schedule_line("12-31", "A.DAT", "LINK.DAT")};
    const bool root = geteuid() == 0;
    if (root) {
        tmp.write_file("start/THEIRS.DAT", "theirs\n");
        ASSERT_EQ(chown(tmp.at("start/THEIRS.DAT").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(tmp.at("start/THEIRS.DAT").c_str(), 0660), 0);
        tmp.write_file("real/ROOTS.DAT", "root's\n");
        std::filesystem::create_symlink(tmp.at("real/ROOTS.DAT"), tmp.at("start/TRAP.DAT"));
        ASSERT_EQ(lchown(tmp.at("start/TRAP.DAT").c_str(), 65534, 65534), 0);
        lines.push_back(schedule_line("12-31", "A.DAT", "THEIRS.DAT"));
        lines.push_back(schedule_line("12-31", "A.DAT", "TRAP.DAT"));
    }
    write_schedule(lines);
    PlainResult r = run_plain(plain_options());
    EXPECT_EQ(describe(r.exit), describe(exit_code(root ? 1 : 0))) << r.err;
    EXPECT_EQ(read_file(tmp.at("real/REAL.DAT")), "new data\n");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.at("start/LINK.DAT")));
    if (root) {
        EXPECT_NE(r.out.find("Copied A.DAT to THEIRS.DAT\r\nFailed A.DAT to TRAP.DAT\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "Cannot copy " + tmp.at("start/A.DAT") + " to " +
                             tmp.at("start/TRAP.DAT") + ": the target is another user's link\n");
        struct stat st {};
        ASSERT_EQ(stat(tmp.at("start/THEIRS.DAT").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(read_file(tmp.at("start/THEIRS.DAT")), "new data\n");
        EXPECT_EQ(read_file(tmp.at("real/ROOTS.DAT")), "root's\n");
        EXPECT_TRUE(std::filesystem::is_symlink(tmp.at("start/TRAP.DAT")));
    }
    EXPECT_EQ(names_in(tmp.at("real")).size(), root ? 2u : 1u) << "a temporary file was left";
}

} // namespace
} // namespace marloven::testing
