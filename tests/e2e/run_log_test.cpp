// The run log as the real program writes it: its lines under a stopped fake clock, two runs
// appending to one log at once (and one of them renaming it when full), and the line a run
// ended by a signal leaves.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "run/run_log.h"

namespace marloven::testing {
namespace {

const std::string kVersion = MARLOVEN_VERSION;
// A stopped clock (no "@"): every line of a run has this time.
constexpr const char* kStoppedClock = "2026-12-31 10:00:30";
const std::string kTime = "2026-12-31 10:00:30 ";

class RunLogFile : public E2eTest {
  protected:
    std::string log = tmp.at("marloven.log");

    RunOptions logged(const std::string& cwd) const {
        RunOptions o = plain_options();
        o.cwd = cwd;
        o.faketime = kStoppedClock;
        o.env["MARLOVEN_LOG"] = log;
        return o;
    }
    // The host directory tmp/relative as the start line names it on drive C.
    std::string dos_dir(const std::string& relative) const {
        std::string dir = "C:" + tmp.at(relative);
        std::replace(dir.begin(), dir.end(), '/', '\\');
        return dir;
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "a line without its line end";
        if (end == std::string::npos) break;
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST_F(RunLogFile, ARunLeavesItsLinesAndTheNextRunAppends) {
    tmp.write_file("start/notes/mon.txt", "monday\n");
    tmp.write_file("start/notes/tue.txt", "tuesday\n");
    tmp.write_file("start/notes/work/wed.txt", "wednesday\n");
    tmp.make_dir("start/notes/old");
    tmp.make_dir("start/save");
    write_schedule(
        {schedule_line("12-31", "notes", "save"), schedule_line("12-31", "gone.txt", "save")});
    for (int run = 0; run < 2; ++run) {
        PlainResult r = run_plain(logged(start_dir));
        EXPECT_EQ(describe(r.exit), describe(exit_code(1))) << r.out << r.err;
        // The directory's files were copied as the command means: the report says so, and
        // standard error what was left out.
        EXPECT_EQ(r.out, "\r\nCopied notes to save\r\nFailed gone.txt to save\r\n\r\n"
                         "Displaying for  10  seconds,  or press any key to continue...  ");
        EXPECT_EQ(r.err, "2 subdirectories not copied: old, work\nFile not found - gone.txt\n");
    }
    const std::vector<std::string> one_run = {
        kTime + "start drive=C: dir=" + dos_dir("start") + " version=" + kVersion,
        kTime + "Copied notes to save files=2 bytes=15",
        kTime + "note notes: 2 subdirectories not copied: old, work",
        kTime + "Failed gone.txt to save files=0 bytes=0 reason=File not found - gone.txt",
        kTime + "end status=1 jobs=2 copied=1 failed=1 how=normal"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    const std::string text = read_file(log);
    EXPECT_EQ(lines_of(text), two_runs);
    EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds only";
}

// A tree (/S): the log counts the files and bytes of the whole tree, and names the files
// that were not copied; the report line keeps the operands as written.
TEST_F(RunLogFile, ATreeCountsItsFilesAndNamesThoseNotCopied) {
    tmp.write_file("start/notes/mon.txt", "monday\n");
    tmp.write_file("start/notes/work/wed.txt", "wednesday\n");
    tmp.write_file("start/notes/work/old/thu.txt", "thursday\n");
    tmp.write_file("start/save/work/wed.txt", "kept\n");
    ASSERT_EQ(::chmod(tmp.at("start/save/work/wed.txt").c_str(), 0444), 0);
    write_schedule({schedule_line("12-31", "notes /S", "new\\copy"),
                    schedule_line("12-31", "notes/s", "save")});
    PlainResult r = run_plain(logged(start_dir));
    EXPECT_EQ(describe(r.exit), describe(exit_code(1))) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("\r\nCopied notes /S to new\\copy\r\nFailed notes/s to save\r\n"))
        << r.out;
    const std::string refused = "Cannot copy " + tmp.at("start/notes/work/wed.txt") + " to " +
                                tmp.at("start/save/work/wed.txt") + ": the target is read-only";
    EXPECT_EQ(r.err, refused + "\n1 file(s) not copied: work/wed.txt\n");
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], kTime + "Copied notes /S to new\\copy files=3 bytes=26");
    EXPECT_EQ(lines[2], kTime + "Failed notes/s to save files=2 bytes=16 reason=" + refused);
    EXPECT_EQ(lines[3], kTime + "note notes/s: 1 file(s) not copied: work/wed.txt");
    EXPECT_EQ(read_file(tmp.at("start/save/work/wed.txt")), "kept\n");
}

// A source read to its end (a FIFO, a device) has no size beforehand: the log counts the
// bytes that came.
TEST_F(RunLogFile, AStreamSourceCountsTheBytesThatCame) {
    tmp.make_dir("start/save");
    {
        HeldFifo source(tmp.at("start/pipe"), "twelve bytes");
        write_schedule({schedule_line("12-31", "pipe", "save")});
        ProgramRun run(logged(start_dir));
        const auto deadline = Clock::now() + 5s;
        while (entries(tmp.at("start/save")).empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        source.end_data();
        EXPECT_EQ(describe(run.wait()), describe(exit_code(0))) << run.err();
    }
    EXPECT_EQ(read_file(tmp.at("start/save/pipe")), "twelve bytes");
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], kTime + "Copied pipe to save files=1 bytes=12");
}

// The run waits for an outside interpreter when the signal comes (the fake clock's library
// gives the real time to a handler that interrupts one of its own wrapped waits, such as the
// built-in copy's poll).
TEST_F(RunLogFile, ARunEndedBySignalSaysSo) {
    RecordingInterpreter interpreter(tmp);
    write_schedule(
        {schedule_line("12-31", "first.txt", "save"), schedule_line("12-31", "SLOW.txt", "save")});
    RunOptions o = logged(start_dir);
    o.env["COMSPEC"] = interpreter.path();
    ProgramRun run(o);
    // The second command has begun.
    const auto deadline = Clock::now() + 5s;
    while (interpreter.calls().size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(interpreter.calls().size(), 2u) << read_file(log);
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(describe(run.wait()), describe(killed_by(SIGTERM)));
    EXPECT_EQ(lines_of(read_file(log)),
              (std::vector<std::string>{
                  kTime + "start drive=C: dir=" + dos_dir("start") + " version=" + kVersion,
                  kTime + "Copied first.txt to save",
                  kTime + "end status=signal jobs=1 copied=1 failed=0 how=signal SIGTERM"}));
}

// Two runs at once on one log that one of their lines fills: every line whole, each run's
// lines in order, and the log renamed once (the lines before it all in FILE.1).
TEST_F(RunLogFile, TwoRunsAtOnceKeepWholeLinesAndRenameTheLogOnce) {
    constexpr int kJobs = 40;
    const std::string before(kLogRotateBytes - 1000, '.');
    write_file(log, before + "\n");
    std::vector<std::string> expected[2];
    for (int which = 0; which < 2; ++which) {
        const std::string dir = which == 0 ? "start" : "other";
        const std::string letter = which == 0 ? "a" : "b";
        tmp.make_dir(dir + "/save");
        std::vector<std::string> schedule;
        expected[which].push_back(kTime + "start drive=C: dir=" + dos_dir(dir) +
                                  " version=" + kVersion);
        for (int i = 0; i < kJobs; ++i) {
            const std::string name = letter + std::to_string(100 + i) + ".txt";
            tmp.write_file(dir + "/" + name, name);
            schedule.push_back(schedule_line("12-31", name, "save"));
            expected[which].push_back(kTime + "Copied " + name + " to save files=1 bytes=8");
        }
        expected[which].push_back(kTime + "end status=0 jobs=40 copied=40 failed=0 how=normal");
        write_schedule(schedule, dir);
    }
    {
        ProgramRun a(logged(start_dir));
        ProgramRun b(logged(tmp.at("other")));
        EXPECT_EQ(describe(a.wait()), describe(exit_code(0))) << a.err();
        EXPECT_EQ(describe(b.wait()), describe(exit_code(0))) << b.err();
    }
    std::vector<std::string> got = lines_of(read_file(log + ".1"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), before) << "the log was renamed more than once";
    got.erase(got.begin());
    const std::vector<std::string> after = lines_of(read_file(log));
    EXPECT_FALSE(after.empty());
    got.insert(got.end(), after.begin(), after.end());
    // Each line belongs to one run, and each run's lines come in its order.
    std::size_t next[2] = {0, 0};
    for (const std::string& line : got) {
        int which = -1;
        for (int w = 0; w < 2; ++w)
            if (next[w] < expected[w].size() && expected[w][next[w]] == line) which = w;
        ASSERT_GE(which, 0) << "a line out of place or broken: " << line;
        ++next[which];
    }
    EXPECT_EQ(next[0], expected[0].size());
    EXPECT_EQ(next[1], expected[1].size());
}

} // namespace
} // namespace marloven::testing
