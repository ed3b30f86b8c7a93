// Copies prepared and put in place a batch at a time: few file descriptors, many files and
// several flushes, a directory larger than one read of its listing, Ctrl+C giving up what is
// not yet in place, and a target that another program makes while its copy waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "copy_command_support.h"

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

} // namespace
} // namespace marloven
