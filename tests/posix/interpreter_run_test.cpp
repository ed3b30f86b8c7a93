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

#include "temp_tree.h"

extern char** environ;

namespace marloven {
namespace {

using namespace marloven::test;
using namespace std::chrono_literals;

std::string today() {
    time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    char text[8];
    strftime(text, sizeof text, "%m-%d", &parts);
    return text;
}

std::string other_day() {
    return today() == "01-01" ? "02-02" : "01-01";
}

// A schedule line: the date in columns 1-5, the source in 8-41, the target in 44-77.
std::string schedule_line(const std::string& date, const std::string& source,
                          const std::string& target) {
    std::string line = date + "  " + source;
    line.resize(43, ' ');
    line += target;
    return line + "\r\n";
}

std::string setpriv_path() {
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// One run of the program in dir, its output in files there; traced, it stops at its start for
// hold_at_first_temporary_file.
class ProgramRun {
  public:
    ProgramRun(const fs::path& dir, std::vector<std::string> prefix = {}, bool traced = false)
        : dir_(dir) {
        std::vector<std::string> args = std::move(prefix);
        args.emplace_back(MARLOVEN_BINARY);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry = *e;
            if (entry.rfind("COMSPEC=", 0) == 0 || entry.rfind("MARLOVEN_DRIVE_", 0) == 0) continue;
            env.emplace_back(entry);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = ::open((dir / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = ::open((dir / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(126);
            if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(in);
        ::close(out);
        ::close(err);
    }
    ~ProgramRun() {
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() {
        poll_exit();
        return status_ == kRunning;
    }
    // The exit status; -1 when the run had to be killed after the timeout.
    int wait(std::chrono::milliseconds timeout = 20s) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        if (status_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = -1;
        }
        return status_;
    }
    std::string out() const { return read_file(dir_ / "run.out"); }
    std::string err() const { return read_file(dir_ / "run.err"); }

    // A traced run: follows its system calls until it has created its first temporary file
    // (an openat with O_CREAT and O_EXCL, as mkostemp makes it), calls act while the program
    // is held there, and lets it go on untraced. False when it could not be held there.
    bool hold_at_first_temporary_file(const std::function<void()>& act) {
        int st = 0;
        int deliver = 0;
        bool creating = false;
        for (bool first = true;; first = false) {
            if (!first && ptrace(PTRACE_SYSCALL, pid_, nullptr, deliver) != 0) return false;
            deliver = 0;
            if (waitpid(pid_, &st, 0) != pid_) return false;
            if (!WIFSTOPPED(st)) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return false;
            }
            if (first) { // the stop at exec
                if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
                    return false;
                continue;
            }
            if (WSTOPSIG(st) != (SIGTRAP | 0x80)) { // a signal for the program
                deliver = WSTOPSIG(st);
                continue;
            }
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return false;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                constexpr unsigned long kCreateNew = O_CREAT | O_EXCL;
                creating =
                    info.entry.nr == SYS_openat && (info.entry.args[2] & kCreateNew) == kCreateNew;
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && creating) {
                act();
                return ptrace(PTRACE_DETACH, pid_, nullptr, 0) == 0;
            }
        }
    }
    static constexpr int kCannotTrace = 125; // the exit status when tracing is refused

  private:
    static constexpr int kRunning = -2;
    void poll_exit() {
        if (status_ != kRunning) return;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    fs::path dir_;
    pid_t pid_ = -1;
    int status_ = kRunning;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct RunTree : ::testing::Test {
    TempTree tree;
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
    const std::string t = today();
    schedule({"; the daily backup\r\n", schedule_line(t, "src\\a.txt", "dst\\"),
              schedule_line(t, "SRC\\b.dat", "dst\\b-copy.dat"),
              schedule_line(other_day(), "src\\a.txt", "dst\\never.txt"),
              schedule_line(t, "src\\notes", "dst\\")});
    ProgramRun run(tree.top());
    EXPECT_EQ(run.wait(), 0);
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

TEST_F(RunTree, FailedCopyIsReportedAndEndsWithStatusOne) {
    const std::string t = today();
    schedule({schedule_line(t, "missing.txt", "dst\\"), schedule_line(t, "src\\a.txt", "dst\\")});
    ProgramRun run(tree.top());
    EXPECT_EQ(run.wait(), 1);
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
    const std::string t = today();
    fs::path fifo = tree / "slow.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    write_file(tree / "dst/slow.fifo", "old");
    schedule({schedule_line(t, "slow.fifo", "dst\\"), schedule_line(t, "src\\a.txt", "dst\\")});
    ProgramRun run(tree.top());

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
    int status = run.wait();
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
    const std::string t = today();
    const fs::path source = tree / "src/big.bin";
    write_file(source, std::string(8 << 20, 'g'));
    write_file(tree / "dst/big.bin", "yesterday's copy");
    schedule({schedule_line(t, "src\\big.bin", "dst\\"), schedule_line(t, "src\\a.txt", "dst\\")});
    ProgramRun run(tree.top(), {}, true);
    bool held = run.hold_at_first_temporary_file([&] { fs::resize_file(source, 0); });
    if (!held && run.wait() == ProgramRun::kCannotTrace)
        GTEST_SKIP() << "this system does not let a process be traced";
    ASSERT_TRUE(held);
    EXPECT_EQ(fs::file_size(source), 0u);
    EXPECT_EQ(run.wait(), 1);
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
    const std::string t = today();
    write_file(tree / "src/secret.txt", "secret");
    fs::permissions(tree / "src/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(tree / "ro");
    fs::permissions(tree / "ro", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    write_file(tree / "dst/kept.txt", "old");
    ASSERT_EQ(chmod((tree / "dst").c_str(), 0777), 0);
    ASSERT_EQ(chmod(tree.top().c_str(), 0755), 0);
    schedule({schedule_line(t, "src\\a.txt", "ro\\"), schedule_line(t, "src\\secret.txt", "dst\\"),
              schedule_line(t, "src\\a.txt", "dst\\kept.txt"),
              schedule_line(t, "src\\a.txt", "dst\\")});

    ProgramRun run(tree.top(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(run.wait(), 1);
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
