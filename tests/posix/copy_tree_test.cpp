// A directory with everything below it (the /S and /E switches) on real trees: depths,
// empty directories, patterns, the target's states, links inside and outside the tree and
// loops, a target inside the source, a file that fails, and Ctrl+C in the middle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

struct CopyTreeSwitch : ::testing::Test {
    TempDir tree;
    DriveTable drives;

    void SetUp() override {
        fs::create_directories(tree / "src");
        fs::create_directories(tree / "work");
        drives = drives_for(tree / "work");
    }
    Outcome run(const std::string& text, CancelCheck cancelled = never,
                CommandTally* tally = nullptr, CopyMeter* meter = nullptr) {
        Capture out, err;
        int status =
            run_builtin_command(text, drives, cancelled, {out.fd(), err.fd(), tally, meter});
        return {status, out.text(), err.text()};
    }
    // Every path below a directory, each file with its data ("dir/" for a directory).
    std::map<std::string, std::string> contents(const fs::path& top) const {
        std::map<std::string, std::string> all;
        if (!fs::exists(top)) return all;
        for (auto& e : fs::recursive_directory_iterator(top)) {
            const std::string rel = fs::relative(e.path(), top).string();
            if (e.is_symlink())
                all[rel] = "-> " + fs::read_symlink(e.path()).string();
            else if (e.is_directory())
                all[rel + "/"] = "";
            else
                all[rel] = read_file(e.path());
        }
        return all;
    }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A chain of directories d1/d2/... depth deep, a file at each level: copied whole, with the
// files' modes and times, into a target that is there (empty, or with older copies) or not.
TEST_F(CopyTreeSwitch, DepthsZeroToFiveIntoEachStateOfTarget) {
    for (int depth = 0; depth <= 5; ++depth)
        for (const char* state : {"missing", "empty", "older"}) {
            SCOPED_TRACE(std::to_string(depth) + " " + state);
            fs::remove_all(tree / "src");
            fs::remove_all(tree / "dst");
            std::map<std::string, std::string> expected;
            std::string dir;
            for (int level = 0; level <= depth; ++level) {
                const std::string file = dir + "f" + std::to_string(level) + ".txt";
                write_file(tree / "src" / file, "level " + std::to_string(level));
                fs::permissions(tree / "src" / file, fs::perms::owner_read |
                                                         fs::perms::owner_write |
                                                         fs::perms::group_read);
                expected[file] = "level " + std::to_string(level);
                if (level < depth) {
                    dir += "d" + std::to_string(level + 1) + "/";
                    expected[dir] = "";
                }
            }
            if (std::string(state) != "missing") fs::create_directories(tree / "dst");
            if (std::string(state) == "older")
                for (const auto& [path, data] : expected)
                    if (path.back() != '/') write_file(tree / "dst" / path, "old");
            Outcome r = run("copy ..\\src ..\\dst /S");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, count_line(depth + 1));
            EXPECT_EQ(contents(tree / "dst"), expected);
            for (const auto& [path, data] : expected) {
                if (path.back() == '/') continue;
                const struct stat from = stat_of(tree / "src" / path),
                                  to = stat_of(tree / "dst" / path);
                EXPECT_EQ(to.st_mode & 07777, 0640u) << path;
                EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec) << path;
                EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec) << path;
            }
        }
}

// /S leaves out the directories that get no file; /E makes them too. The switches in each
// place and form a job line may hold them.
TEST_F(CopyTreeSwitch, EmptyDirectoriesOnlyWithE) {
    write_file(tree / "src/top.txt", "top");
    write_file(tree / "src/a/f.txt", "f");
    fs::create_directories(tree / "src/empty");
    fs::create_directories(tree / "src/b/emptier");
    const std::map<std::string, std::string> files{
        {"top.txt", "top"}, {"a/", ""}, {"a/f.txt", "f"}};
    std::map<std::string, std::string> with_empty = files;
    with_empty.insert({{"empty/", ""}, {"b/", ""}, {"b/emptier/", ""}});
    const struct {
        const char* command;
        bool empty;
    } cases[] = {
        {"copy ..\\src ..\\dst /S", false}, {"copy ..\\src ..\\dst /s", false},
        {"copy ..\\src/S ..\\dst", false},  {"copy ..\\src ..\\dst/s", false},
        {"copy /S ..\\src ..\\dst", false}, {"copy ..\\src ..\\dst /S /E", true},
        {"copy ..\\src ..\\dst /E", true},  {"copy ..\\src/s/e ..\\dst", true},
        {"copy ..\\src ..\\dst/E/S", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(tree / "dst");
        Outcome r = run(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, count_line(2));
        EXPECT_EQ(contents(tree / "dst"), c.empty ? with_empty : files);
    }
}

// A pattern takes the matching files of every directory, each in its place; a directory
// with none is not made. A file source takes that name in every directory.
TEST_F(CopyTreeSwitch, PatternAndFileSourcesReachEverySubdirectory) {
    write_file(tree / "src/a.txt", "a");
    write_file(tree / "src/x.dat", "x");
    write_file(tree / "src/sub/B.TXT", "b");
    write_file(tree / "src/sub/y.dat", "y");
    write_file(tree / "src/sub/deeper/a.txt", "deep a");
    write_file(tree / "src/datonly/z.dat", "z");
    const struct {
        const char* command;
        std::map<std::string, std::string> made;
    } cases[] = {
        {"copy ..\\src\\*.TXT ..\\dst /S",
         {{"a.txt", "a"},
          {"sub/", ""},
          {"sub/B.TXT", "b"},
          {"sub/deeper/", ""},
          {"sub/deeper/a.txt", "deep a"}}},
        {"copy ..\\src\\a.txt ..\\dst /S",
         {{"a.txt", "a"}, {"sub/", ""}, {"sub/deeper/", ""}, {"sub/deeper/a.txt", "deep a"}}},
        {"copy ..\\src\\*.dat ..\\dst /E",
         {{"x.dat", "x"},
          {"sub/", ""},
          {"sub/y.dat", "y"},
          {"sub/deeper/", ""},
          {"datonly/", ""},
          {"datonly/z.dat", "z"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(tree / "dst");
        Outcome r = run(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contents(tree / "dst"), c.made);
    }
}

// Directories missing on the way to the target are made with it, as xcopy makes them; only
// when there is something to copy.
TEST_F(CopyTreeSwitch, DirectoriesMissingAboveTheTargetAreMade) {
    write_file(tree / "src/a.txt", "a");
    write_file(tree / "src/sub/b.txt", "b");
    fs::create_directories(tree / "bare/empty");
    for (const char* target : {"..\\new\\deeper\\dst", "..\\new\\deeper\\dst\\", "..\\NEW\\x\\y"}) {
        SCOPED_TRACE(target);
        Outcome r = run(std::string("copy ..\\src ") + target + " /S");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, count_line(2));
    }
    EXPECT_EQ(contents(tree / "new"), (std::map<std::string, std::string>{
                                          {"deeper/", ""},
                                          {"deeper/dst/", ""},
                                          {"deeper/dst/a.txt", "a"},
                                          {"deeper/dst/sub/", ""},
                                          {"deeper/dst/sub/b.txt", "b"},
                                          {"x/", ""},
                                          {"x/y/", ""},
                                          {"x/y/a.txt", "a"},
                                          {"x/y/sub/", ""},
                                          {"x/y/sub/b.txt", "b"},
                                      }));
    Outcome r = run("copy ..\\bare ..\\other\\dst /S");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(tree / "other"));
    r = run("copy ..\\bare ..\\other\\dst /E");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents(tree / "other"),
              (std::map<std::string, std::string>{{"dst/", ""}, {"dst/empty/", ""}}));
}

// A target that is a file, or that lies inside the source (by its path or through a link),
// is refused before anything is written.
TEST_F(CopyTreeSwitch, TargetThatIsAFileOrInsideTheSourceIsRefusedFirst) {
    write_file(tree / "src/a.txt", "a");
    write_file(tree / "src/sub/b.txt", "b");
    write_file(tree / "file.txt", "mine");
    fs::create_directory_symlink(tree / "src/sub", tree / "into-src");
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"copy ..\\src ..\\file.txt /S", "The target is a file, not a directory - ..\\file.txt"},
        {"copy ..\\src ..\\src\\sub\\copy /S", "Cannot copy a directory into itself"},
        {"copy ..\\src ..\\src /S", "Cannot copy a directory into itself"},
        {"copy ..\\src ..\\SRC\\SUB /E", "Cannot copy a directory into itself"},
        {"copy ..\\src ..\\into-src\\copy /S", "Cannot copy a directory into itself"},
        {"copy ..\\src\\*.txt ..\\src\\sub /S", "Cannot copy a directory into itself"},
        {"copy ..\\src ..\\src\\new\\deeper /S", "Cannot copy a directory into itself"},
        {"copy ..\\src ..\\file.txt\\sub\\dst /S", "Not a directory"},
    };
    const auto before = contents(tree.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome r = run(c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, count_line(0));
        EXPECT_EQ(contents(tree.path()), before);
    }
}

// A link to a directory, inside the tree or outside it, is descended when the link rule
// lets it be followed; one back to a directory being copied is a loop, reported, and the
// rest of the tree is copied; another user's link is not followed.
TEST_F(CopyTreeSwitch, LinksToDirectoriesAndLoops) {
    write_file(tree / "src/a.txt", "a");
    write_file(tree / "src/sub/b.txt", "b");
    write_file(tree / "away/c.txt", "c");
    fs::create_directory_symlink("sub", tree / "src/inside");
    fs::create_directory_symlink(tree / "away", tree / "src/outside");
    fs::create_directory_symlink("..", tree / "src/sub/up");
    Outcome r = run("copy ..\\src ..\\dst /S");
    EXPECT_EQ(r.status, 1);
    // Met twice: below sub and below the link to it.
    const std::string loop = "Not copied: " + (tree / "src/sub/up").string() + " leads back to " +
                             (tree / "src").string() + " (a loop)\n";
    EXPECT_EQ(r.err, loop + loop);
    EXPECT_EQ(r.out, count_line(4));
    const std::map<std::string, std::string> made{
        {"a.txt", "a"},        {"sub/", ""},     {"sub/b.txt", "b"},    {"inside/", ""},
        {"inside/b.txt", "b"}, {"outside/", ""}, {"outside/c.txt", "c"}};
    EXPECT_EQ(contents(tree / "dst"), made);

    if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
    // In a directory the runner owns, a link of another user's is not followed.
    fs::remove_all(tree / "dst");
    fs::remove(tree / "src/sub/up");
    ASSERT_EQ(lchown((tree / "src/outside").c_str(), 65534, 65534), 0);
    r = run("copy ..\\src ..\\dst /S");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "another user's link")) << r.err;
    EXPECT_EQ(contents(tree / "dst").count("outside/"), 0u);
    EXPECT_EQ(read_file(tree / "dst/inside/b.txt"), "b");
}

// A link that leads into the target, or to a directory that holds the place of its own
// copy, is a loop too: never followed.
TEST_F(CopyTreeSwitch, LinksThatWouldCopyTheCopyAreLoops) {
    write_file(tree / "src/a.txt", "a");
    write_file(tree / "dst/old.txt", "old");
    fs::create_directory_symlink(tree / "dst", tree / "src/to-target");
    fs::create_directory_symlink(tree.path(), tree / "src/to-top");
    Outcome r = run("copy ..\\src ..\\dst /S");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, (tree / "src/to-target").string())) << r.err;
    EXPECT_TRUE(has(r.err, (tree / "src/to-top").string())) << r.err;
    EXPECT_EQ(contents(tree / "dst"),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"old.txt", "old"}}));
}

// What the progress row is told: the last state it saw.
struct LastProgress : ProgressWatch {
    CommandProgress last;
    void progressed(const CommandProgress& now) override { last = now; }
    void command_speaks() override {}
};

// The run's log and the progress row count the files and bytes of the whole tree.
TEST_F(CopyTreeSwitch, FilesAndBytesOfTheWholeTreeAreCounted) {
    write_file(tree / "src/a.txt", "12345");
    write_file(tree / "src/sub/b.txt", "123");
    write_file(tree / "src/sub/deeper/c.txt", "1234567");
    LastProgress watch;
    CopyMeter meter(&watch);
    CommandTally tally;
    Outcome r = run("copy ..\\src ..\\dst /S", never, &tally, &meter);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tally.files, 3u);
    EXPECT_EQ(tally.bytes, 15u);
    EXPECT_TRUE(tally.notes.empty());
    EXPECT_EQ(watch.last.files, 3u);
    EXPECT_EQ(watch.last.bytes, 15u);
}

// A file that fails is reported with the count of those not copied and the first names, kept
// for the run's log, and the rest of the tree is copied; a target directory that cannot be
// made fails its files only.
TEST_F(CopyTreeSwitch, AFailureFailsTheJobNotTheTree) {
    write_file(tree / "src/a.txt", "a");
    write_file(tree / "src/one/ro.txt", "new");
    write_file(tree / "src/one/ok.txt", "ok");
    write_file(tree / "src/two/x.txt", "x");
    write_file(tree / "src/two/y.txt", "y");
    write_file(tree / "src/three/z.txt", "z");
    write_file(tree / "dst/one/ro.txt", "old");
    fs::permissions(tree / "dst/one/ro.txt", fs::perms::owner_read);
    write_file(tree / "dst/two", "a file where a directory goes");
    CommandTally tally;
    Outcome r = run("copy ..\\src ..\\dst /S", never, &tally);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, (tree / "dst/one/ro.txt").string() + ": the target is read-only"))
        << r.err;
    EXPECT_TRUE(has(r.err, "Cannot make the directory " + (tree / "dst/two").string())) << r.err;
    const std::string names = "3 file(s) not copied: two/x.txt, two/y.txt, one/ro.txt";
    EXPECT_TRUE(r.err.ends_with(names + "\n")) << r.err;
    EXPECT_EQ(tally.notes, std::vector<std::string>{names});
    EXPECT_EQ(tally.files, 3u);
    EXPECT_EQ(tally.bytes, 4u); // a.txt, one/ok.txt, three/z.txt
    EXPECT_EQ(r.out, count_line(3));
    EXPECT_EQ(read_file(tree / "dst/one/ro.txt"), "old");
    EXPECT_EQ(read_file(tree / "dst/one/ok.txt"), "ok");
    EXPECT_EQ(read_file(tree / "dst/three/z.txt"), "z");
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "a");
}

// Two sources whose names differ only in letter case would land on one target: the first
// one's copy stays, the second is refused.
// The same for a name in code page 437 beside its UTF-8 form, and into a directory that is
// there already or that the copy makes.
TEST_F(CopyTreeSwitch, NamesDifferingInCaseKeepOneTargetEach) {
    const struct {
        const char *first, *second;
    } cases[] = {{"NOTE.TXT", "note.txt"}, {"M\x81LL.TXT", "M\xC3\xBCLL.TXT"}};
    for (const auto& c : cases)
        for (bool there : {false, true}) {
            SCOPED_TRACE(std::string(c.second) + (there ? " there" : " made"));
            fs::remove_all(tree / "src");
            fs::remove_all(tree / "dst");
            write_file(tree / "src/sub" / c.first, "first");
            write_file(tree / "src/sub" / c.second, "second");
            if (there) fs::create_directories(tree / "dst/sub");
            Outcome r = run("copy ..\\src ..\\dst /S");
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(has(r.err, "this command already copied ")) << r.err;
            const auto made = contents(tree / "dst");
            EXPECT_EQ(made.size(), 2u);
            EXPECT_EQ(made.count("sub/"), 1u);
            int first = 0;
            for (const auto& [path, data] : made)
                first += data == "first";
            EXPECT_EQ(first, 1);
        }
}

// Ctrl+C in the middle of a tree: every target is its old version or the complete new one,
// no temporary file stays, and the copy stops.
int g_checks = 0, g_break_at = 0;
bool break_after_some_checks() {
    return ++g_checks >= g_break_at;
}

TEST_F(CopyTreeSwitch, CtrlCLeavesEveryTargetOldOrComplete) {
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 5; ++f) {
            const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
            write_file(tree / "src" / name, std::string(1000 + f, char('a' + d)));
            if ((d + f) % 2) write_file(tree / "dst" / name, "old");
        }
    for (int at : {1, 7, 20, 45}) {
        SCOPED_TRACE(at);
        g_checks = 0;
        g_break_at = at;
        Outcome r = run("copy ..\\src ..\\dst /S", break_after_some_checks);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "interrupted by Ctrl+C")) << r.err;
        int complete = 0;
        for (const auto& [path, data] : contents(tree / "dst")) {
            EXPECT_NE(fs::path(path).filename().string()[0], '.') << path; // no temporary file
            if (path.back() == '/') continue;
            const std::string source = read_file(tree / "src" / path);
            EXPECT_TRUE(data == "old" || data == source) << path;
            complete += data == source;
        }
        EXPECT_LT(complete, 30);
    }
}

} // namespace
} // namespace marloven
