// What becomes of a copy's target: refusals and failures that leave it as it was (onto
// itself, read-only, no regular file, a write failing midway, a source that changes during
// its copy), and what a replaced target takes: the source's data, times and permission bits,
// its own owner and group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

TEST_F(CopyTree, CopyOntoItselfIsRefused) {
    fs::create_hard_link(tree / "src/a.txt", tree / "src/hard.txt");
    fs::create_symlink("a.txt", tree / "src/link.txt");
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree / "src/a.txt").c_str(), old, 0), 0);
    const std::set<std::string> before = entries(tree / "src");
    for (const char* target :
         {"..\\src\\a.txt", "..\\SRC\\A.TXT", "..\\src", "..\\src\\", "..\\src\\hard.txt",
          "..\\src\\link.txt", "..\\src\\sub\\..\\a.txt"}) {
        SCOPED_TRACE(target);
        Outcome r = run(std::string("copy ..\\src\\a.txt ") + target);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File cannot be copied onto itself"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find((tree / "src/a.txt").string()), std::string::npos) << r.err;
        EXPECT_EQ(r.out, count_line(0));
        EXPECT_EQ(read_file(tree / "src/a.txt"), "alpha");
        EXPECT_EQ(stat_of(tree / "src/a.txt").st_mtim.tv_sec, 1000000000);
        EXPECT_TRUE(fs::is_symlink(tree / "src/link.txt"));
        EXPECT_EQ(entries(tree / "src"), before);
    }
}

TEST_F(CopyTree, ReadOnlyTargetIsLeftAsItWas) {
    // Decided by the mode bits, so the rule holds when the tests run as root.
    write_file(tree / "dst/a.txt", "old");
    fs::permissions(tree / "dst/a.txt", fs::perms::owner_read | fs::perms::group_read);
    Outcome r = run("copy ..\\src\\a.txt ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " +
                         (tree / "dst/a.txt").string() + ": the target is read-only\n");
    EXPECT_EQ(r.out, count_line(0));
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "old");
    EXPECT_EQ(stat_of(tree / "dst/a.txt").st_mode & 07777, 0440u);
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"a.txt"});
}

TEST_F(CopyTree, EachFailureHasItsLineInNameOrderAndTheRestIsCopied) {
    for (const char* name : {"c.dat", "a.txt"}) {
        write_file(tree / "dst" / name, "old");
        fs::permissions(tree / "dst" / name, fs::perms::owner_read);
    }
    Outcome r = run("copy ..\\src\\*.* ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(1));
    const std::string a = (tree / "dst/a.txt").string(), c = (tree / "dst/c.dat").string();
    std::size_t first = r.err.find(a), second = r.err.find(c);
    ASSERT_NE(first, std::string::npos) << r.err;
    ASSERT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
    EXPECT_EQ(read_file(tree / "dst/B.TXT"), "bravo");
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "old");
}

TEST_F(CopyTree, ExistingTargetIsReplacedWhateverItsLetterCase) {
    write_file(tree / "dst/A.TXT", "old");
    Outcome r = run("copy ..\\src\\a.txt ..\\dst");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"A.TXT"});
    EXPECT_EQ(read_file(tree / "dst/A.TXT"), "alpha");
}

TEST_F(CopyTree, TargetThatIsNoRegularFileIsRefused) {
    ASSERT_EQ(mkfifo((tree / "dst/pipe").c_str(), 0644), 0);
    Outcome r = run("copy ..\\src\\a.txt ..\\dst\\pipe");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the target is not a regular file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_fifo(tree / "dst/pipe"));
}

TEST_F(CopyTree, FailureMidwayLeavesTheExistingTarget) {
    write_file(tree / "src/big.bin", std::string(3 << 20, 'x'));
    write_file(tree / "dst/big.bin", "old");
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &before), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Outcome replace = run("copy ..\\src\\big.bin ..\\dst");
    Outcome fresh = run("copy ..\\src\\big.bin ..\\dst\\new.bin");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal is handled again as before once the commands are done.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    for (const Outcome& r : {replace, fresh}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
        EXPECT_EQ(r.out, count_line(0));
    }
    EXPECT_EQ(read_file(tree / "dst/big.bin"), "old");
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"big.bin"}); // no temporary file left
}

TEST_F(CopyTree, ModificationTimeAndPermissionBitsCarryOver) {
    fs::path src = tree / "src/a.txt";
    ASSERT_EQ(chmod(src.c_str(), 04751), 0); // set-user-ID is not a permission bit
    timespec times[2] = {{1234567890, 111222333}, {987654321, 444555666}};
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    write_file(tree / "dst/a.txt", "old");
    ASSERT_EQ(chmod((tree / "dst/a.txt").c_str(), 0666), 0);

    ASSERT_EQ(run("copy ..\\src\\a.txt ..\\dst").status, 0);
    struct stat st = stat_of(tree / "dst/a.txt");
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 987654321);
    EXPECT_EQ(st.st_mtim.tv_nsec, 444555666);
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "alpha");
}

// A new copy is made with its permission bits where the umask lets it, and given them
// afterwards where it does not; a replaced one is given them after its owner's. Each mode
// under each umask, for one file (a named temporary file) and for a directory (a batch of
// unnamed ones), new and replacing.
TEST_F(CopyTree, PermissionBitsCarryOverWhateverTheUmask) {
    const mode_t modes[] = {0644, 0600, 0666, 0640, 0444, 0751, 0777};
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        const mode_t saved = ::umask(mask);
        for (const mode_t mode : modes) {
            SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask << ", mode " << mode);
            fs::remove_all(tree / "dst");
            fs::create_directories(tree / "dst/all");
            for (const char* name : {"a.txt", "B.TXT", "c.dat"})
                ASSERT_EQ(chmod((tree / "src" / name).c_str(), mode), 0);
            const fs::path copies[] = {tree / "dst/a.txt", tree / "dst/all/a.txt",
                                       tree / "dst/all/B.TXT", tree / "dst/all/c.dat"};
            for (int pass = 0; pass < 2; ++pass) { // new, then replacing writable targets
                SCOPED_TRACE(pass == 0 ? "new" : "replacing");
                for (const fs::path& copy : copies) {
                    if (pass == 1) {
                        ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
                    }
                }
                Outcome one = run("copy ..\\src\\a.txt ..\\dst");
                EXPECT_EQ(one.status, 0) << one.err;
                Outcome all = run("copy ..\\src ..\\dst\\all");
                EXPECT_EQ(all.status, 0) << all.err;
                for (const fs::path& copy : copies)
                    EXPECT_EQ(stat_of(copy).st_mode & 07777, mode) << copy;
            }
        }
        ::umask(saved);
    }
}

// A target with other hard links is replaced by rename, as every target is: the other names
// keep the old data.
TEST_F(CopyTree, TargetWithOtherHardLinksIsReplacedAndTheOtherNamesKeepTheOldData) {
    write_file(tree / "dst/a.txt", "old");
    fs::create_hard_link(tree / "dst/a.txt", tree / "other-name.txt");
    EXPECT_EQ(run("copy ..\\src\\a.txt ..\\dst").status, 0);
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "alpha");
    EXPECT_EQ(read_file(tree / "other-name.txt"), "old");
    EXPECT_EQ(stat_of(tree / "dst/a.txt").st_nlink, 1u);
}

// Run as root the copy could give every target to root; an existing target keeps its owner
// and group instead (its permission bits come from the source, as always), and a new one is
// the copying user's.
TEST_F(CopyTree, ExistingTargetKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    write_file(tree / "dst/a.txt", "old");
    ASSERT_EQ(chown((tree / "dst/a.txt").c_str(), 65534, 65533), 0);
    ASSERT_EQ(chmod((tree / "dst/a.txt").c_str(), 0660), 0);
    write_file(tree / "dst/c.dat", "old");
    ASSERT_EQ(chown((tree / "dst/c.dat").c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod((tree / "src/a.txt").c_str(), 0644), 0);

    Outcome r = run("copy ..\\src\\*.* ..\\dst");
    EXPECT_EQ(r.status, 0) << r.err;
    struct Want {
        const char* name;
        uid_t uid;
        gid_t gid;
    } wants[] = {{"a.txt", 65534, 65533}, {"c.dat", 0, 65534}, {"B.TXT", 0, getegid()}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        struct stat st = stat_of(tree / "dst" / w.name);
        EXPECT_EQ(st.st_uid, w.uid);
        EXPECT_EQ(st.st_gid, w.gid);
        EXPECT_EQ(st.st_mode & 07777, stat_of(tree / "src" / w.name).st_mode & 07777);
        EXPECT_EQ(read_file(tree / "dst" / w.name), read_file(tree / "src" / w.name));
    }
}

// The source is changed while its copy reads it: the copy fails, the old target stays and
// no temporary file is left. The copy looks for Ctrl+C before each piece of data it moves;
// that look is where the change is made, once the temporary file exists, so the change
// always falls inside the copy. The source's times are set in the past first and the clock
// is let pass them, so that any change moves them.
fs::path g_changing_source, g_copy_dir;
void (*g_change)(const fs::path&) = nullptr;
bool change_the_source_while_copying() {
    bool copying = false;
    for (const std::string& name : entries(g_copy_dir))
        copying = copying || name[0] == '.';
    if (copying && g_change) {
        g_change(g_changing_source);
        g_change = nullptr;
    }
    return false;
}

void overwrite_start(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "XYZ", 3, 0), 3);
    ::close(fd);
}

TEST_F(CopyTree, SourceThatChangesDuringItsCopyFails) {
    static const timespec kPast[2] = {{1000000000, 0}, {1000000000, 0}};
    struct Case {
        const char* what;
        void (*change)(const fs::path&);
    } cases[] = {
        {"truncated to nothing", [](const fs::path& p) { fs::resize_file(p, 0); }},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"rewritten in place, same size", overwrite_start},
        {"rewritten, its modification time put back",
         [](const fs::path& p) {
             overwrite_start(p);
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), kPast, 0), 0);
         }},
        {"its permissions changed",
         [](const fs::path& p) { fs::permissions(p, fs::perms::owner_all); }},
    };
    const fs::path source = tree / "src/big.bin";
    const std::string data(3 << 20, 'd');
    g_changing_source = source;
    g_copy_dir = tree / "dst";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        write_file(source, data);
        ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), kPast, 0), 0);
        struct stat st = stat_of(source);
        timespec now{};
        do {
            clock_gettime(CLOCK_REALTIME_COARSE, &now);
        } while (now.tv_sec < st.st_ctim.tv_sec ||
                 (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
        write_file(tree / "dst/big.bin", "old");
        g_change = k.change;

        Outcome r = run("copy ..\\src\\big.bin ..\\dst", change_the_source_while_copying);
        EXPECT_EQ(g_change, nullptr) << "the source was not changed";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, count_line(0));
        EXPECT_EQ(r.err, "Cannot copy " + source.string() + " to " +
                             (tree / "dst/big.bin").string() +
                             ": the source changed during the copy\n");
        EXPECT_EQ(read_file(tree / "dst/big.bin"), "old");
        EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"big.bin"});
    }
    // Unchanged, the same copy goes through.
    write_file(source, data);
    Outcome r = run("copy ..\\src\\big.bin ..\\dst", change_the_source_while_copying);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tree / "dst/big.bin"), data);
}

} // namespace
} // namespace marloven
