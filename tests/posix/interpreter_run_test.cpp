// Whole runs of the program with no COMSPEC: the due lines of a schedule are copied by the
// built-in interpreter, reported "Copied" or "Failed", and a Ctrl+C during a slow copy
// fails that copy only. Standard input is /dev/null, so a run ends at the countdown's first
// keyboard poll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "fs_support.h"
#include "support/posix/program_run.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using namespace marloven::testing;
using namespace std::chrono_literals;

// The program's clock (RunOptions::faketime) stands on 31 December.
constexpr const char* kToday = "12-31";
constexpr const char* kOtherDay = "01-01";

// A schedule line ended with carriage return and line feed.
std::string job_line(const std::string& date, const std::string& source,
                     const std::string& target) {
    return schedule_line(date, source, target) + "\r\n";
}

std::string setpriv_path() {
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// A run of the program in dir with standard input from /dev/null and no COMSPEC.
RunOptions run_in(const fs::path& dir, std::vector<std::string> wrapper = {}) {
    RunOptions o;
    o.cwd = dir.string();
    o.input = Input::null;
    o.wrapper = std::move(wrapper);
    return o;
}

// A traced run: follows its system calls until it has created its first temporary file (an
// openat with O_CREAT and O_EXCL, as mkostemp makes it), calls act while the program is held
// there, and lets it go on untraced. False when it could not be held there.
bool hold_at_first_temporary_file(ProgramRun& run, const std::function<void()>& act) {
    const pid_t pid = run.pid();
    int st = 0;
    int deliver = 0;
    bool creating = false;
    for (bool first = true;; first = false) {
        if (!first && ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return false;
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid) return false;
        if (!WIFSTOPPED(st)) {
            run.ended(st);
            return false;
        }
        if (first) { // the stop at exec
            if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                       PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
                return false;
            continue;
        }
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) { // a signal for the program
            deliver = WSTOPSIG(st);
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            constexpr unsigned long kCreateNew = O_CREAT | O_EXCL;
            creating =
                info.entry.nr == SYS_openat && (info.entry.args[2] & kCreateNew) == kCreateNew;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && creating) {
            act();
            return ptrace(PTRACE_DETACH, pid, nullptr, 0) == 0;
        }
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct RunTree : ::testing::Test {
    TempDir tree;
    void SetUp() override {
        write_file(tree / "src/a.txt", "alpha");
        write_file(tree / "src/B.DAT", std::string(300000, 'b'));
        write_file(tree / "src/notes/n1", "one");
        write_file(tree / "src/notes/n2", "two");
        fs::create_directories(tree / "dst");
    }
    void schedule(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines)
            text += l;
        write_file(tree / "marloven.cfg", text);
    }
};

TEST_F(RunTree, DueLinesAreCopiedWithoutComspec) {
    const std::string t = kToday;
    schedule({"; the daily backup\r\n", job_line(t, "src\\a.txt", "dst\\"),
              job_line(t, "SRC\\b.dat", "dst\\b-copy.dat"),
              job_line(kOtherDay, "src\\a.txt", "dst\\never.txt"),
              job_line(t, "src\\notes", "dst\\")});
    ProgramRun run(run_in(tree.top()));
    EXPECT_EQ(exit_status(run.wait()), 0);
    std::string out = run.out();
    EXPECT_TRUE(contains(out, "Copied src\\a.txt to dst\\\r\n")) << out;
    EXPECT_TRUE(contains(out, "Copied SRC\\b.dat to dst\\b-copy.dat\r\n")) << out;
    EXPECT_TRUE(contains(out, "Copied src\\notes to dst\\\r\n")) << out;
    EXPECT_FALSE(contains(out, "never")) << out;
    EXPECT_FALSE(contains(out, "file(s) copied")) << out; // that went to NUL
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"a.txt", "b-copy.dat", "n1", "n2"}));
    EXPECT_EQ(read_file(tree / "dst/b-copy.dat"), read_file(tree / "src/B.DAT"));
}

// A schedule of many chunks, read ahead on threads that pass over the lines not due as they
// read: a due line is run wherever it falls, within a chunk, across its edge or just after
// it, and the lines not due are not. The file's first three bytes are read apart (for a byte-order
// mark), so its chunks of 128 KiB begin at 3 bytes and every 128 KiB on.
TEST_F(RunTree, DueLinesAcrossTheEdgesOfChunksReadAhead) {
    constexpr std::size_t kChunk = 128 * 1024;
    const char* ends[] = {"\r\n", "\n", "\r"};
    const char* other_days[] = {"12-30", "12-3", "01-01", "**-30", "11-**"};
    std::string text;
    std::set<std::string> due;
    int line = 0;
    // Before each chunk's edge, lines not due up to where the due line is to begin: that
    // many bytes before the edge.
    const std::size_t before_edge[] = {0, 1, 2, 3, 5, 30, 60, 77, 78, 79, 80, 200};
    for (std::size_t k = 1; k <= std::size(before_edge); ++k) {
        const std::size_t begin = 3 + k * kChunk - before_edge[k - 1];
        while (text.size() < begin) {
            // One line in a thousand is due, among those the reading threads pass over.
            const bool is_due = line % 1000 == 999;
            const std::string name = (is_due ? "m" : "n") + std::to_string(line);
            std::string l = schedule_line(is_due ? kToday : other_days[line % 5], "src\\a.txt",
                                          "dst\\" + name) +
                            ends[line % 3];
            if (text.size() + l.size() > begin) {
                l = std::string(begin - text.size() - 1, ';') + "\n";
            } else if (is_due) {
                due.insert(name);
            }
            text += l;
            ++line;
        }
        const std::string name = "d" + std::to_string(k);
        text += schedule_line(kToday, "src\\a.txt", "dst\\" + name) + ends[k % 3];
        due.insert(name);
    }
    write_file(tree / "marloven.cfg", text);
    ProgramRun run(run_in(tree.top()));
    EXPECT_EQ(exit_status(run.wait()), 0);
    EXPECT_EQ(entries(tree / "dst"), due) << run.out();
    EXPECT_EQ(run.err(), "");
}

TEST_F(RunTree, FailedCopyIsReportedAndEndsWithStatusOne) {
    const std::string t = kToday;
    schedule({job_line(t, "missing.txt", "dst\\"), job_line(t, "src\\a.txt", "dst\\")});
    ProgramRun run(run_in(tree.top()));
    EXPECT_EQ(exit_status(run.wait()), 1);
    std::string out = run.out();
    EXPECT_TRUE(contains(out, "Failed missing.txt to dst\\\r\n")) << out;
    EXPECT_TRUE(contains(out, "Copied src\\a.txt to dst\\\r\n")) << out;
    EXPECT_EQ(run.err(), "File not found - missing.txt\n");
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"a.txt"});
}

// The copy reads from a FIFO that gets a little data and is then kept open: it waits until
// Ctrl+C ends it. The next line is copied all the same, and the run's own break check does
// not take the Ctrl+C.
TEST_F(RunTree, CtrlCDuringASlowCopyFailsThatCopyOnly) {
    const std::string t = kToday;
    fs::path fifo = tree / "slow.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    write_file(tree / "dst/slow.fifo", "old");
    schedule({job_line(t, "slow.fifo", "dst\\"), job_line(t, "src\\a.txt", "dst\\")});
    ProgramRun run(run_in(tree.top()));

    auto deadline = std::chrono::steady_clock::now() + 10s;
    int writer = -1;
    while (writer < 0 && run.running() && std::chrono::steady_clock::now() < deadline) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // once it is read
        if (writer < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(writer, 0) << "the copy never opened the FIFO";
    ASSERT_EQ(::write(writer, "some data", 9), 9);
    auto temporary_file = [&] {
        for (const std::string& name : entries(tree / "dst"))
            if (name.rfind(".slow.fifo.", 0) == 0) return true;
        return false;
    };
    while (!temporary_file() && run.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(temporary_file()) << "no temporary file while copying";
    std::this_thread::sleep_for(50ms); // let it settle in its wait for more data
    kill(run.pid(), SIGINT);
    int status = exit_status(run.wait());
    ::close(writer);

    EXPECT_EQ(status, 1);
    std::string out = run.out();
    EXPECT_TRUE(contains(out, "Failed slow.fifo to dst\\\r\n")) << out;
    EXPECT_TRUE(contains(out, "Copied src\\a.txt to dst\\\r\n")) << out;
    EXPECT_FALSE(contains(out, "*Break*")) << out;
    EXPECT_TRUE(contains(run.err(), "interrupted by Ctrl+C")) << run.err();
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"a.txt", "slow.fifo"}));
    EXPECT_EQ(read_file(tree / "dst/slow.fifo"), "old");
}

// A source truncated while it is copied (the program is held by ptrace right after it has
// made the temporary file, so the change falls between the source's open and the end of its
// copy, every time): the copy fails, the old target stays, no temporary file is left, and
// the next line is copied.
TEST_F(RunTree, SourceTruncatedDuringItsCopyFailsAndKeepsTheTarget) {
    const std::string t = real_today();
    const fs::path source = tree / "src/big.bin";
    write_file(source, std::string(8 << 20, 'g'));
    write_file(tree / "dst/big.bin", "yesterday's copy");
    schedule({job_line(t, "src\\big.bin", "dst\\"), job_line(t, "src\\a.txt", "dst\\")});
    RunOptions o = run_in(tree.top());
    o.traced = true;
    o.env["LD_PRELOAD"] = ""; // no fake clock: its shared memory would be the first file made
    ProgramRun run(o);
    bool held = hold_at_first_temporary_file(run, [&] { fs::resize_file(source, 0); });
    if (!held && exit_status(run.wait()) == kCannotTrace)
        GTEST_SKIP() << "this system does not let a process be traced";
    ASSERT_TRUE(held);
    EXPECT_EQ(fs::file_size(source), 0u);
    EXPECT_EQ(exit_status(run.wait()), 1);
    std::string out = run.out();
    EXPECT_TRUE(contains(out, "Failed src\\big.bin to dst\\\r\n")) << out;
    EXPECT_TRUE(contains(out, "Copied src\\a.txt to dst\\\r\n")) << out;
    EXPECT_EQ(run.err(), "Cannot copy " + source.string() + " to " +
                             (tree / "dst/big.bin").string() +
                             ": the source changed during the copy\n");
    EXPECT_EQ(fs::file_size(tree / "dst/big.bin"), 16u);
    EXPECT_EQ(read_file(tree / "dst/big.bin").substr(0, 32), "yesterday's copy");
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"a.txt", "big.bin"}));
}

// Refusals that only an unprivileged user meets: a target directory it may not write, a
// source it may not read, an existing target file it may not write (though it could rename
// over it).
TEST_F(RunTree, PermissionRefusalsForAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    std::string setpriv = setpriv_path();
    if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
    const std::string t = kToday;
    write_file(tree / "src/secret.txt", "secret");
    fs::permissions(tree / "src/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(tree / "ro");
    fs::permissions(tree / "ro", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    write_file(tree / "dst/kept.txt", "old");
    ASSERT_EQ(chmod((tree / "dst").c_str(), 0777), 0);
    ASSERT_EQ(chmod(tree.top().c_str(), 0755), 0);
    schedule({job_line(t, "src\\a.txt", "ro\\"), job_line(t, "src\\secret.txt", "dst\\"),
              job_line(t, "src\\a.txt", "dst\\kept.txt"), job_line(t, "src\\a.txt", "dst\\")});

    // The fake clock is loaded only once the user has changed: its shared memory, made by a
    // process of root's, would be closed to the other user.
    RunOptions o =
        run_in(tree.top(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                            "/usr/bin/env", std::string("LD_PRELOAD=") + kFaketimeLibrary});
    o.env["LD_PRELOAD"] = "";
    // The program copied into the tree: the checkout may lie where the other user cannot go.
    const fs::path program = tree.top() / "marloven";
    fs::copy_file(program_of_this_build(), program);
    o.program = program.string();
    ProgramRun run(o);
    EXPECT_EQ(exit_status(run.wait()), 1);
    std::string out = run.out(), err = run.err();
    EXPECT_TRUE(contains(out, "Failed src\\a.txt to ro\\\r\n")) << out;
    EXPECT_TRUE(contains(out, "Failed src\\secret.txt to dst\\\r\n")) << out;
    EXPECT_TRUE(contains(out, "Failed src\\a.txt to dst\\kept.txt\r\n")) << out;
    EXPECT_TRUE(contains(out, "Copied src\\a.txt to dst\\\r\n")) << out;
    EXPECT_TRUE(contains(err, (tree / "ro").string() + ")")) << err; // the directory it tried
    EXPECT_TRUE(contains(err, std::strerror(EACCES))) << err;
    EXPECT_TRUE(contains(err, (tree / "dst/kept.txt").string() + ": the target is read-only"))
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_EQ(entries(tree / "ro"), std::set<std::string>{});
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"a.txt", "kept.txt"}));
    EXPECT_EQ(read_file(tree / "dst/kept.txt"), "old");
    EXPECT_EQ(stat_of(tree / "dst/a.txt").st_uid, 65534u);
}

} // namespace
} // namespace marloven
