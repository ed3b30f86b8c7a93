// Copies prepared and put in place a batch at a time: few file descriptors, many files and
// several flushes, a directory larger than one read of its listing, Ctrl+C giving up what is
// not yet in place, and a target that another program makes while its copy waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "copy_command_support.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/read_ahead.h"

namespace marloven {
namespace {

using namespace marloven::testing;

// With a low limit on open files a batch of prepared copies runs out of descriptors; the
// copies waiting are then put in place, which frees theirs, and the command goes on. The hard
// limit is as low, so that the command cannot raise its soft one: in a process of its own,
// since only root could raise it again.
TEST_F(CopyTree, FewFileDescriptorsStillCopyEveryFile) {
    for (int i = 0; i < 100; ++i)
        write_file(tree / "many" / ("f" + std::to_string(1000 + i)), std::to_string(i));
    const auto copy_all = [&] {
        // New descriptors take the lowest free numbers below the limit: leave eight of
        // those, two for the captures of the command's output and a few for its copies.
        std::set<int> open;
        for (const auto& e : fs::directory_iterator("/proc/self/fd"))
            open.insert(std::stoi(e.path().filename().string()));
        rlim_t limit = 0;
        for (int free = 0; free < 8; ++limit)
            free += open.count(static_cast<int>(limit)) == 0;
        const rlimit small{limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &small) != 0) std::_Exit(2);
        Outcome r = run("copy ..\\many ..\\dst");
        bool right = r.status == 0 && r.err.empty() && r.out == count_line(100) &&
                     entries(tree / "dst").size() == 100u;
        for (int i = 0; i < 100; ++i)
            right = right &&
                    read_file(tree / "dst" / ("f" + std::to_string(1000 + i))) == std::to_string(i);
        std::fprintf(stderr, "%s", r.err.c_str());
        std::_Exit(right ? 0 : 1);
    };
    EXPECT_EXIT(copy_all(), ::testing::ExitedWithCode(0), "");
}

// A low soft limit on open files is raised while a batch lives, as far as the hard limit
// lets it, so that the batch need not be flushed early; and is given back afterwards.
rlim_t g_most_open = 0;
bool note_the_limit() {
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) == 0) g_most_open = std::max(g_most_open, now.rlim_cur);
    return false;
}

TEST_F(CopyTree, ALowSoftLimitOnOpenFilesIsRaisedForTheBatchAndGivenBack) {
    for (int i = 0; i < 20; ++i)
        write_file(tree / "many" / ("f" + std::to_string(1000 + i)), std::to_string(i));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves no room";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    g_most_open = 0;
    Outcome r = run("copy ..\\many ..\\dst", note_the_limit);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(tree / "dst").size(), 20u);
    EXPECT_GT(g_most_open, rlim_t{256});
    EXPECT_EQ(after.rlim_cur, rlim_t{256});
    EXPECT_EQ(after.rlim_max, saved.rlim_max);
}

TEST_F(CopyTree, ManyFilesAcrossSeveralFlushes) {
    for (int i = 0; i < 150; ++i)
        write_file(tree / "many" / ("f" + std::to_string(1000 + i)), std::to_string(i));
    write_file(tree / "dst/f1100", "old");
    fs::permissions(tree / "dst/f1100", fs::perms::owner_read);
    Outcome r = run("copy ..\\many ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(149));
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "many/f1100").string() + " to " +
                         (tree / "dst/f1100").string() + ": the target is read-only\n");
    EXPECT_EQ(entries(tree / "dst").size(), 150u);
    for (int i = 0; i < 150; ++i) {
        if (i == 100) continue;
        EXPECT_EQ(read_file(tree / "dst" / ("f" + std::to_string(1000 + i))), std::to_string(i));
    }
    EXPECT_EQ(read_file(tree / "dst/f1100"), "old");
}

// More files than one read of the source directory takes (it is read again for the names
// after the last one done), with a directory and a read-only target among them.
TEST_F(CopyTree, ADirectoryOfThousandsIsCopiedWholeInNameOrder) {
    const int kFiles = 4500;
    for (int i = kFiles - 1; i >= 0;
         --i) // created backwards: the listing order is not the name order
        write_file(tree / "big" / ("n" + std::to_string(100000 + i)), std::to_string(i));
    fs::create_directories(tree / "big/n103000.dir");
    write_file(tree / "dst/n104321", "old");
    fs::permissions(tree / "dst/n104321", fs::perms::owner_read);
    Outcome r = run("copy ..\\big ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(kFiles - 1));
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "big/n104321").string() + " to " +
                         (tree / "dst/n104321").string() +
                         ": the target is read-only\n1 subdirectory not copied: n103000.dir\n");
    EXPECT_EQ(entries(tree / "dst").size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
        if (i == 4321) continue;
        ASSERT_EQ(read_file(tree / "dst" / ("n" + std::to_string(100000 + i))), std::to_string(i));
    }
}

// Ctrl+C comes while the third file is being copied: the two before it are written but not
// yet in place, and are given up with it. Like the break flag, it stays once it has come.
fs::path g_target_dir;
bool g_ctrl_c = false;
// Named temporary files in dir, and unnamed ones open there.
int temporary_files_in(const fs::path& dir) {
    int temporary = 0;
    for (const std::string& name : entries(dir))
        temporary += name[0] == '.';
    // Each unnamed file once, however many descriptors are open on it.
    const std::string unnamed = dir.string() + "/#";
    std::set<std::string> open_unnamed;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code err;
        std::string to = fs::read_symlink(fd.path(), err).string();
        if (to.rfind(unnamed, 0) == 0) open_unnamed.insert(to);
    }
    temporary += static_cast<int>(open_unnamed.size());
    return temporary;
}
bool third_temporary_file_exists() {
    return g_ctrl_c = g_ctrl_c || temporary_files_in(g_target_dir) >= 3;
}

TEST_F(CopyTree, CtrlCGivesUpEveryCopyNotYetInPlace) {
    write_file(tree / "dst/B.TXT", "old");
    g_target_dir = tree / "dst";
    g_ctrl_c = false;
    Outcome r = run("copy ..\\src\\*.* ..\\dst", third_temporary_file_exists);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(0));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    for (const char* name : {"B.TXT", "a.txt", "c.dat"})
        EXPECT_NE(r.err.find((tree / "dst" / name).string() + ": interrupted by Ctrl+C"),
                  std::string::npos)
            << r.err;
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"B.TXT"});
    EXPECT_EQ(read_file(tree / "dst/B.TXT"), "old");
}

// Another program makes a target whose name was found free: while its copy waits in an
// unnamed file for the batch's flush, or as its copy begins (the copy's first look for
// Ctrl+C, the first copy's unnamed file waiting), the copy having then no look of its own for
// the name. Either way that file stays, the copy fails when it is to be linked in, and the
// others go on.
bool g_made = false;
int g_looks = 0;
bool make_the_second_target_while_it_waits() {
    if (!g_made && temporary_files_in(g_target_dir) == 2) {
        write_file(g_target_dir / "a.txt", "other");
        g_made = true;
    }
    return false;
}
bool make_the_second_target_as_its_copy_begins() {
    if (!g_made && temporary_files_in(g_target_dir) == 1 && ++g_looks == 2) {
        write_file(g_target_dir / "a.txt", "other");
        g_made = true;
    }
    return false;
}

TEST_F(CopyTree, TargetMadeByAnotherProgramAfterItsNameWasFoundFreeIsLeftAlone) {
    if (!makes_unnamed_files(tree / "dst")) GTEST_SKIP() << "no unnamed files here";
    for (CancelCheck make :
         {make_the_second_target_while_it_waits, make_the_second_target_as_its_copy_begins}) {
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        g_target_dir = tree / "dst";
        g_made = false;
        g_looks = 0;
        Outcome r = run("copy ..\\src\\*.* ..\\dst", make);
        EXPECT_TRUE(g_made);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, count_line(2));
        EXPECT_EQ(r.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " +
                             (tree / "dst/a.txt").string() +
                             ": the target was made by another program meanwhile\n");
        EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"B.TXT", "a.txt", "c.dat"}));
        EXPECT_EQ(read_file(tree / "dst/a.txt"), "other");
        EXPECT_EQ(read_file(tree / "dst/B.TXT"), "bravo");
        EXPECT_EQ(read_file(tree / "dst/c.dat"), "charlie");
    }
}

// Ctrl+C amid a batch whose copies are made on worker threads, at several points (the first
// batch in place before it comes or not): every target is then as it was (not there, or its
// old data) or a complete copy, nothing temporary is left, and the count tells the complete
// ones.
int g_looks_left = 0;
bool ctrl_c_after_some_looks() {
    return --g_looks_left < 0;
}

TEST_F(CopyTree, CtrlCAmidCopiesMadeOnThreadsLeavesEveryTargetOldOrComplete) {
    const int kFiles = 2000; // the first hundred or so made on the command's thread, the rest not
    auto name = [](int i) { return "f" + std::to_string(10000 + i); };
    for (int i = 0; i < kFiles; ++i)
        write_file(tree / "many" / name(i), "new " + std::to_string(i));
    for (int looks : {40, 2300, 3000}) {
        SCOPED_TRACE(looks);
        fs::remove_all(tree / "dst");
        for (int i = 0; i < kFiles; i += 7)
            write_file(tree / "dst" / name(i), "old");
        g_looks_left = looks;
        Outcome r = run("copy ..\\many ..\\dst", ctrl_c_after_some_looks);
        EXPECT_EQ(r.status, 1);
        int complete = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path target = tree / "dst" / name(i);
            if (!fs::exists(target)) {
                EXPECT_NE(i % 7, 0) << name(i);
                continue;
            }
            const std::string data = read_file(target);
            const bool copied = data == "new " + std::to_string(i);
            complete += copied;
            EXPECT_TRUE(copied || data == "old") << name(i) << ": " << data;
        }
        EXPECT_EQ(r.out, count_line(complete));
        EXPECT_LT(complete, kFiles);
        EXPECT_EQ(temporary_files_in(tree / "dst"), 0);
        // The files after it are not reached: only those given up are told.
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = r.err.find('\n', at)) != std::string::npos; ++at, ++lines)
            ASSERT_EQ(r.err.rfind(": interrupted by Ctrl+C", at), at - 23) << r.err;
        EXPECT_GT(lines, 0u);
    }
}

// Two sources whose names differ only in letter case, among copies made on worker threads
// and on one processor alike: the second is refused while the first one's copy is still
// being made, as it is when that copy is made on the command's own thread.
TEST_F(CopyTree, ACaseTwinAmongCopiesMadeOnThreadsIsRefused) {
    for (int i = 0; i < 1100; ++i) // more than the first batch, the first few made here
        write_file(tree / "many" / ("a" + std::to_string(10000 + i)), std::to_string(i));
    write_file(tree / "many/b.TXT", "first");
    write_file(tree / "many/b.txt", "second");
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&one) == 0; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &one);
    for (const cpu_set_t* cpus : {&all, &one}) {
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        ASSERT_EQ(sched_setaffinity(0, sizeof *cpus, cpus), 0);
        Outcome r = run("copy ..\\many ..\\dst");
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, count_line(1101));
        EXPECT_EQ(r.err, "Cannot copy " + (tree / "many/b.txt").string() + " to " +
                             (tree / "dst/b.TXT").string() + ": this command already copied " +
                             (tree / "many/b.TXT").string() + " there\n");
        EXPECT_EQ(read_file(tree / "dst/b.TXT"), "first");
        EXPECT_EQ(entries(tree / "dst").size(), 1101u);
    }
}

// The descriptor table only grows while the process has one thread: with more, each growth
// waits until no other thread can still be reading the old table, tens of milliseconds here,
// several times over for a batch of unnamed files. So it is made large enough before the
// batch's threads start, and before the thread that reads a long schedule ahead; the copies
// are watched from the command's looks for Ctrl+C. In a process of its own, whose table
// starts as small as a new program's.
struct ThreadsAndTable {
    long threads = 0, table = 0; // Threads: and FDSize: of /proc/self/status
};
ThreadsAndTable threads_and_table() {
    ThreadsAndTable now;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) now.threads = std::stol(line.substr(8));
        if (line.rfind("FDSize:", 0) == 0) now.table = std::stol(line.substr(7));
    }
    return now;
}
std::vector<long> g_tables_beside_threads;
long g_threads_before = 1; // an emulator's own (qemu-user) counted too
bool note_the_table_beside_threads() {
    const ThreadsAndTable now = threads_and_table();
    if (now.threads > g_threads_before) g_tables_beside_threads.push_back(now.table);
    return false;
}

TEST_F(CopyTree, TheDescriptorTableGrowsBeforeASecondThreadRunsNotAfter) {
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    if (CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "one processor: no threads";
    if (threads_and_table().table == 0) GTEST_SKIP() << "no FDSize in /proc/self/status";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer runs a thread of its own";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer runs a thread of its own";
#endif
#endif
    for (int i = 0; i < 1100; ++i)
        write_file(tree / "many" / ("f" + std::to_string(10000 + i)), std::to_string(i));
    write_file(tree / "long.cfg", std::string(1 << 16, 'x'));
    for (bool reading_ahead : {false, true}) {
        SCOPED_TRACE(reading_ahead ? "a schedule read ahead" : "the batch's own threads");
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        const auto copy_all = [&] {
            g_threads_before = threads_and_table().threads;
            Fd schedule(::open((tree / "long.cfg").c_str(), O_RDONLY | O_CLOEXEC));
            std::unique_ptr<ReadAhead> ahead;
            if (reading_ahead && !(ahead = ReadAhead::start(schedule.get(), 0, 4096)))
                std::_Exit(3);
            g_tables_beside_threads.clear();
            Outcome r = run("copy ..\\many ..\\dst", note_the_table_beside_threads);
            const std::vector<long>& seen = g_tables_beside_threads;
            const bool right =
                r.status == 0 && entries(tree / "dst").size() == 1100u && !seen.empty() &&
                std::all_of(seen.begin(), seen.end(), [&](long t) { return t == seen.front(); }) &&
                seen.back() == threads_and_table().table;
            std::fprintf(stderr, "%s%zu looks beside threads, table %ld to %ld\n", r.err.c_str(),
                         seen.size(), seen.empty() ? 0L : seen.front(), threads_and_table().table);
            std::_Exit(right ? 0 : 1);
        };
        EXPECT_EXIT(copy_all(), ::testing::ExitedWithCode(0), "");
    }
}

// Files replaced among copies made on threads are let go there, where the freeing of their
// blocks may wait for the disk: by the end of the command every one is closed (the process
// holds no more descriptors than before), so their room on the disk is free, and each target
// holds its copy.
TEST_F(CopyTree, FilesReplacedAmidCopiesMadeOnThreadsAreAllLetGo) {
    const int kFiles = 1100;
    auto name = [](int i) { return "f" + std::to_string(10000 + i); };
    for (int i = 0; i < kFiles; ++i) {
        write_file(tree / "many" / name(i), "new " + std::to_string(i));
        write_file(tree / "dst" / name(i), "old");
    }
    const auto open_descriptors = [] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd"))
            n += e.path().filename() != "." ? 1 : 0;
        return n;
    };
    Fd old_file(::open((tree / "dst" / name(kFiles - 1)).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(old_file);
    const std::size_t before = open_descriptors();
    Outcome r = run("copy ..\\many ..\\dst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, count_line(kFiles));
    EXPECT_EQ(open_descriptors(), before);
    struct stat st {};
    ASSERT_EQ(::fstat(old_file.get(), &st), 0);
    EXPECT_EQ(st.st_nlink, 0u); // renamed over
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(read_file(tree / "dst" / name(i)), "new " + std::to_string(i)) << name(i);
    EXPECT_EQ(temporary_files_in(tree / "dst"), 0);
}

} // namespace
} // namespace marloven
