// The copy command on real temporary directories, through the interpreter: operand forms and
// how DOS paths map onto the tree, refusals, failures that must leave targets alone, and
// redirection of the command's output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fs_support.h"
#include "services/host/posix/builtin/interpreter.h"

namespace marloven {
namespace {

using namespace marloven::testing;

bool never() {
    return false;
}

std::string count_line(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "%9d file(s) copied\n", n);
    return text;
}

// Standard output or error of a command, caught in an unnamed temporary file.
class Capture {
  public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    int fd() const { return fileno(file_); }
    std::string text() const {
        std::string all;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd(), buf, sizeof buf, at);
            if (n <= 0) return all;
            all.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

  private:
    std::FILE* file_;
};

struct Outcome {
    int status;
    std::string out, err;
};

// src: a.txt, B.TXT, c.dat, a directory named d.txt, sub/deep.txt; dst: empty; work: the
// current directory of drive C; d: drive D's root holding f.txt.
struct CopyTree : ::testing::Test {
    TempDir tree;
    DriveTable drives;

    void SetUp() override {
        write_file(tree / "src/a.txt", "alpha");
        write_file(tree / "src/B.TXT", "bravo");
        write_file(tree / "src/c.dat", "charlie");
        write_file(tree / "src/sub/deep.txt", "deep");
        fs::create_directories(tree / "src/d.txt");
        write_file(tree / "d/f.txt", "foxtrot");
        fs::create_directories(tree / "dst");
        fs::create_directories(tree / "work");
        drives = drives_for(tree / "work", {{"MARLOVEN_DRIVE_D", (tree / "d").string()}});
    }

    Outcome run(const std::string& text, CancelCheck cancelled = never) {
        Capture out, err;
        int status = run_builtin_command(text, drives, cancelled, {out.fd(), err.fd()});
        return {status, out.text(), err.text()};
    }

    // "C:\tmp\...\rel" for a path below the tree.
    std::string dos_absolute(const std::string& rel) const {
        std::string p = "C:" + (tree / rel).string();
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
};

TEST_F(CopyTree, TargetFormsAndPathMapping) {
    struct Case {
        std::string command;
        std::string created; // below the tree
        std::string content;
    } cases[] = {
        {"copy ..\\src\\a.txt ..\\dst\\x.txt", "dst/x.txt", "alpha"},
        {"copy ../src/a.txt ../dst", "dst/a.txt", "alpha"},
        {"copy ..\\src\\a.txt ..\\dst\\", "dst/a.txt", "alpha"},
        {"copy ..\\src/a.txt ..\\dst/", "dst/a.txt", "alpha"},
        {"copy ..\\src\\a.txt", "work/a.txt", "alpha"},
        {"COPY ..\\SRC\\A.TXT ..\\DST\\", "dst/a.txt", "alpha"},
        {"Copy ..\\Src\\b.TxT ..\\Dst\\Bee.Txt", "dst/Bee.Txt", "bravo"},
        {"copy " + (tree / "src/c.dat").string() + " " + (tree / "dst").string(), "dst/c.dat",
         "charlie"},
        {"copy " + dos_absolute("src\\a.txt") + " " + dos_absolute("dst"), "dst/a.txt", "alpha"},
        {"copy D:\\..\\..\\F.TXT ..\\dst", "dst/f.txt", "foxtrot"},
        {"copy d:f.txt C:..\\dst\\g.txt", "dst/g.txt", "foxtrot"},
        {"copy ..\\src\\a.txt D:", "d/a.txt", "alpha"},
        {"copy ..\\src\\a.txt D:\\..", "d/a.txt", "alpha"},
        {"copy ..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\" + (tree / "src/a.txt").string().substr(1) +
             " ..\\dst",
         "dst/a.txt", "alpha"},
        {"copy \"..\\src\\a.txt\" \"..\\dst\\with blank.txt\"", "dst/with blank.txt", "alpha"},
        {"copy\t..\\src\\c*\t..\\dst\\one.dat", "dst/one.dat", "charlie"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        std::set<std::string> before = all_paths(tree.top());
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, count_line(1));
        EXPECT_EQ(read_file(tree / k.created), k.content);
        std::set<std::string> after = all_paths(tree.top());
        for (const std::string& p : before)
            after.erase(p);
        EXPECT_EQ(after, std::set<std::string>{k.created});
        fs::remove(tree / k.created);
    }
}

TEST_F(CopyTree, SourceForms) {
    using Names = std::set<std::string>;
    const Names all = {"B.TXT", "a.txt", "c.dat"};
    struct Case {
        std::string command;
        Names copied;
    } cases[] = {
        {"copy ..\\src\\*.txt ..\\dst", {"B.TXT", "a.txt"}}, // not the directory d.txt
        {"copy ..\\SRC\\?.TXT ..\\dst", {"B.TXT", "a.txt"}},
        {"copy ..\\src\\c* ..\\dst\\", {"c.dat"}},
        {"copy ..\\src\\*.* ..\\dst", all},
        {"copy ..\\src ..\\dst", all}, // a directory: its files, not sub\deep.txt
        {"copy ..\\Src\\ ..\\dst", all},
        {"copy D: ..\\dst", {"f.txt"}}, // the current directory of drive D
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, count_line(static_cast<int>(k.copied.size())));
        EXPECT_EQ(entries(tree / "dst"), k.copied);
        for (const std::string& name : k.copied) {
            fs::path from = name == "f.txt" ? tree / "d" / name : tree / "src" / name;
            EXPECT_EQ(read_file(tree / "dst" / name), read_file(from)) << name;
        }
    }
}

TEST_F(CopyTree, NoMatchIsFileNotFound) {
    fs::create_directories(tree / "empty");
    write_file(tree / "src/.hidden-dir/x", "x");
    struct Case {
        std::string source;
        std::string message;
    } cases[] = {
        {"..\\src\\*.zip", "File not found - ..\\src\\*.zip"},
        {"..\\src\\missing.txt", "File not found - ..\\src\\missing.txt"},
        {"..\\nodir\\a.txt", "File not found - ..\\nodir\\a.txt"},
        {"..\\nodir\\*.txt", "File not found - ..\\nodir\\*.txt"},
        {"..\\src\\a.txt\\", "File not found - ..\\src\\a.txt\\"},
        {"..\\empty", "File not found - ..\\empty"},
        {"..\\src\\sub\\*.dat", "File not found - ..\\src\\sub\\*.dat"},
        {"\"\"", "File not found - \"\""},
        {"Q:\\a.txt", "Invalid drive - Q:\\a.txt"},
    };
    std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        Outcome r = run("copy " + k.source + " ..\\dst");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.message + "\n");
        EXPECT_EQ(r.out, count_line(0));
    }
    EXPECT_EQ(all_paths(tree.top()), before);
}

// Every operand problem names the operand as the command gave it, and the reason is the same
// for a source and a target: a drive whose root is gone is not ready either way.
TEST_F(CopyTree, OperandProblemsNameTheDosOperandAndTheirReason) {
    drives = drives_for(tree / "work", {{"MARLOVEN_DRIVE_D", (tree / "d").string()},
                                        {"MARLOVEN_DRIVE_E", (tree / "gone").string()}});
    struct Case {
        std::string command, message;
    } cases[] = {
        {"copy E:\\a.txt ..\\dst", "Drive not ready - E:\\a.txt"},
        {"copy e:*.txt ..\\dst", "Drive not ready - e:*.txt"},
        {"copy ..\\src\\a.txt E:\\", "Drive not ready - E:\\"},
        {"copy ..\\src\\a.txt e:x.txt", "Drive not ready - e:x.txt"},
        {"copy Q:\\a.txt ..\\dst", "Invalid drive - Q:\\a.txt"},
        {"copy ..\\src\\a.txt Q:x.txt", "Invalid drive - Q:x.txt"},
        {"copy ..\\src\\a.txt ..\\nodir\\x.txt", "Path not found - ..\\nodir\\x.txt"},
        {"copy ..\\src\\a.txt ..\\src\\c.dat\\", "Path not found - ..\\src\\c.dat\\"},
        {"copy ..\\src\\a.txt D:\\no\\", "Path not found - D:\\no\\"},
        {"copy ..\\src\\no.txt ..\\dst", "File not found - ..\\src\\no.txt"},
    };
    std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.message + "\n");
        EXPECT_EQ(all_paths(tree.top()), before);
    }
}

// A source directory that cannot be listed is no missing file: the message gives the reason.
TEST_F(CopyTree, SourceDirectoryNotListedForWantOfDescriptors) {
    for (const std::string source : {"..\\src\\*.txt", "..\\src"}) {
        SCOPED_TRACE(source);
        Capture out, err;
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken; // every descriptor left, so that opendir finds none
        for (int fd; (fd = ::dup(0)) >= 0;)
            taken.push_back(fd);
        int status =
            run_builtin_command("copy " + source + " ..\\dst", drives, never, {out.fd(), err.fd()});
        for (int fd : taken)
            ::close(fd);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.text(), "Too many open files - " + source + "\n");
        EXPECT_TRUE(fs::is_empty(tree / "dst"));
    }
}

TEST_F(CopyTree, RefusalsWriteNothing) {
    struct Case {
        std::string command;
        std::string message;
    } cases[] = {
        {"copy", "Required parameter missing"},
        {"copy > NUL", "Required parameter missing"},
        {"copy ..\\src\\a.txt ..\\dst extra", "Too many parameters - extra"},
        {"copy ..\\src\\*.txt ..\\dst\\all.txt", "Cannot copy several files to one file"},
        {"copy ..\\src ..\\dst\\all.txt", "Cannot copy several files to one file"},
        {"copy ..\\src\\a.txt ..\\dst\\*.bak", "Wildcards are not allowed in the target"},
        {"copy ..\\src\\a.txt ..\\dst\\?", "Wildcards are not allowed in the target"},
        {"copy ..\\src\\a.txt ..\\nodir\\x.txt", "Path not found - ..\\nodir\\x.txt"},
        {"copy ..\\src\\a.txt ..\\dst\\new\\", "Path not found - ..\\dst\\new\\"},
        {"copy ..\\src\\a.txt ..\\src\\c.dat\\", "Path not found"},
        {"copy ..\\src\\a.txt Q:\\", "Invalid drive - Q:\\"},
        {"copy ..\\src\\a.txt ..\\dst | more", "Pipes (|) are not supported"},
        {"copy ..\\src\\a.txt ..\\dst > ..\\dst\\log | more", "Pipes (|) are not supported"},
        {"copy ..\\src\\a.txt ..\\dst < ..\\src\\c.dat", "Input redirection (<) is not supported"},
        {"copy ..\\src\\a.txt ..\\dst >", "The syntax of the command is incorrect"},
        {"xcopy ..\\src\\a.txt ..\\dst", "Bad command or file name"},
        {"copy.exe ..\\src\\a.txt ..\\dst", "Bad command or file name"},
        {"dir > ..\\dst\\listing", "Bad command or file name"},
        {"\"\" ..\\src\\a.txt", "Bad command or file name"},
        {"copy ..\\src\\a.txt \"..\\dst\\b.txt > NUL",
         "Unbalanced quotes - copy ..\\src\\a.txt \"..\\dst\\b.txt > NUL"},
        {"copy \"..\\src\\a.txt ..\\dst", "Unbalanced quotes - copy \"..\\src\\a.txt ..\\dst"},
        {"copy ..\\src\\a.txt ..\\dst > \"..\\dst\\log", "Unbalanced quotes"},
    };
    std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(all_paths(tree.top()), before);
    }
}

// A DOS device name as an operand or a redirection target is never made into a file: CON as
// the redirection target is the console (the command's own standard output), every other
// use is refused before anything is read or written.
TEST_F(CopyTree, DeviceNamesAreServedOrRefusedNeverCreated) {
    write_file(tree / "src/aux.c", "a host file"); // on DOS this names the device AUX
    const std::string refused = "Device not supported by the built-in interpreter - ";
    struct Case {
        std::string command;
        std::string operand; // the one named in the refusal
    } cases[] = {
        {"copy ..\\src\\a.txt CON", "CON"},
        {"copy ..\\src\\a.txt con.txt", "con.txt"},
        {"copy ..\\src\\a.txt ..\\dst\\Con:", "..\\dst\\Con:"},
        {"copy ..\\src\\a.txt AUX", "AUX"},
        {"copy ..\\src\\a.txt prn", "prn"},
        {"copy ..\\src\\a.txt COM1:", "COM1:"},
        {"copy ..\\src\\a.txt ..\\dst\\com4.dat", "..\\dst\\com4.dat"},
        {"copy ..\\src\\a.txt LPT3", "LPT3"},
        {"copy ..\\src\\a.txt D:lpt1.txt", "D:lpt1.txt"},
        {"copy ..\\src\\a.txt NUL.TXT", "NUL.TXT"},
        {"copy ..\\src\\a.txt ..\\dst\\nul", "..\\dst\\nul"},
        {"copy CON ..\\dst\\x.txt", "CON"},
        {"copy ..\\src\\aux.c ..\\dst", "..\\src\\aux.c"},
        {"copy NUL ..\\dst", "NUL"},
        {"copy ..\\src\\a.txt ..\\dst > PRN", "PRN"},
        {"copy ..\\src\\a.txt ..\\dst >> ..\\lpt2.log", "..\\lpt2.log"},
    };
    const std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused + k.operand + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(all_paths(tree.top()), before);
    }

    for (const char* console : {"CON", "con:", "Con.Txt"}) {
        SCOPED_TRACE(console);
        Outcome r = run(std::string("copy ..\\src\\a.txt ..\\dst > ") + console);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, count_line(1));
        EXPECT_EQ(entries(tree / "work"), std::set<std::string>{});
        EXPECT_EQ(read_file(tree / "dst/a.txt"), "alpha");
    }

    // Names that only look like devices are files.
    for (const char* name : {"COM5", "LPT4", "CONSOLE.TXT", "ACON", "COM"}) {
        SCOPED_TRACE(name);
        Outcome r = run(std::string("copy ..\\src\\a.txt ..\\dst\\") + name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(tree / "dst" / name), "alpha");
    }
}

TEST_F(CopyTree, BlankCommandLineDoesNothing) {
    Outcome r = run(" \t ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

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
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Outcome replace = run("copy ..\\src\\big.bin ..\\dst");
    Outcome fresh = run("copy ..\\src\\big.bin ..\\dst\\new.bin");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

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

TEST_F(CopyTree, SourceLinksAreFollowedTargetLinksWrittenThrough) {
    fs::create_symlink(tree / "src/B.TXT", tree / "src/link-to-b");
    write_file(tree / "victim.txt", "victim");
    fs::create_symlink(tree / "victim.txt", tree / "dst/x.txt");
    fs::create_symlink(tree / "nowhere", tree / "dst/dangling");

    EXPECT_EQ(run("copy ..\\src\\link-to-b ..\\dst\\x.txt").status, 0);
    EXPECT_TRUE(fs::is_symlink(tree / "dst/x.txt"));
    EXPECT_EQ(fs::read_symlink(tree / "dst/x.txt"), tree / "victim.txt");
    EXPECT_EQ(read_file(tree / "victim.txt"), "bravo");

    // A link that leads nowhere is neither replaced nor made to lead somewhere.
    Outcome dangling = run("copy ..\\src\\a.txt ..\\dst\\dangling");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " +
                                (tree / "dst/dangling").string() +
                                ": the target is a link to a file that does not exist\n");
    EXPECT_TRUE(fs::is_symlink(tree / "dst/dangling"));
    EXPECT_FALSE(fs::exists(tree / "nowhere"));
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"dangling", "x.txt"}));

    // A link to a file counts as a file for patterns; one to a directory does not.
    fs::create_directory_symlink(tree / "src/sub", tree / "src/zz-dir-link");
    fs::remove_all(tree / "dst");
    fs::create_directories(tree / "dst");
    EXPECT_EQ(run("copy ..\\src\\*-* ..\\dst").status, 0);
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"link-to-b"});
}

// A target that is a link: the file at its end is replaced (its temporary file beside that
// file) and the link stays, when every link on the way belongs to the user running the copy
// or to that file's owner; another user's link is refused and nothing changes. The links
// stand in dst, the file they lead to in away/, both in a directory anyone may write.
TEST_F(CopyTree, TargetLinksAreWrittenThroughUnlessAnotherUsersLink) {
    constexpr uid_t kOther = 65534;
    const bool root = geteuid() == 0;
    const fs::path away = tree / "away", file = away / "file.txt";
    const std::string refused = "the target is another user's link";
    struct Link {
        fs::path at;
        fs::path to;
        uid_t owner; // 0: the user running the test
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        uid_t file_owner;
        mode_t file_mode;
        std::string command;
        std::string problem; // empty: written through
    } cases[] = {
        {"own link, absolute",
         {{tree / "dst/x.txt", file, 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"own link, relative",
         {{tree / "dst/x.txt", "../away/file.txt", 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"own link under the source's name in a target directory",
         {{tree / "dst/a.txt", file, 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst",
         ""},
        {"chain of two own links",
         {{tree / "dst/x.txt", "y.txt", 0}, {tree / "dst/y.txt", "../away/file.txt", 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"link to a read-only file",
         {{tree / "dst/x.txt", file, 0}},
         0,
         0444,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         "the target is read-only"},
        {"another user's link to root's file",
         {{tree / "dst/x.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         refused},
        {"another user's link in a target directory",
         {{tree / "dst/a.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst",
         refused},
        {"another user's link to that user's file",
         {{tree / "dst/x.txt", file, kOther}},
         kOther,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"own link to another user's link",
         {{tree / "dst/x.txt", "y.txt", 0}, {tree / "dst/y.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         refused},
    };
    for (const Case& k : cases) {
        bool needs_root =
            k.file_owner != 0 ||
            std::any_of(k.links.begin(), k.links.end(), [](const Link& l) { return l.owner != 0; });
        if (needs_root && !root) continue; // only root can make another user's link
        SCOPED_TRACE(k.what);
        fs::remove_all(tree / "dst");
        fs::remove_all(away);
        fs::create_directories(tree / "dst");
        write_file(file, "old");
        ASSERT_EQ(chmod(file.c_str(), k.file_mode), 0);
        ASSERT_EQ(chmod((tree / "dst").c_str(), 01777), 0);
        if (k.file_owner) {
            ASSERT_EQ(chown(file.c_str(), k.file_owner, k.file_owner), 0);
        }
        for (const Link& l : k.links) {
            fs::create_symlink(l.to, l.at);
            if (l.owner) {
                ASSERT_EQ(lchown(l.at.c_str(), l.owner, l.owner), 0);
            }
        }
        const std::set<std::string> dst_before = entries(tree / "dst");
        const std::string target = k.links.front().at.string();

        Outcome r = run(k.command);
        EXPECT_EQ(r.status, k.problem.empty() ? 0 : 1);
        if (k.problem.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(file), "alpha");
            EXPECT_EQ(stat_of(file).st_uid, k.file_owner) << "the owner is kept";
        } else {
            EXPECT_EQ(r.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " + target +
                                 ": " + k.problem + "\n");
            EXPECT_EQ(read_file(file), "old");
        }
        for (const Link& l : k.links) {
            EXPECT_TRUE(fs::is_symlink(l.at)) << l.at;
            EXPECT_EQ(fs::read_symlink(l.at), l.to);
            EXPECT_EQ(stat_of(l.at).st_uid, l.owner);
        }
        EXPECT_EQ(entries(tree / "dst"), dst_before) << "no temporary file, no new file";
        EXPECT_EQ(entries(away), std::set<std::string>{"file.txt"});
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

// Within one command a second source that lands on a file the command already wrote fails,
// naming both sources; the first copy stays. Names that differ only in letter case are one
// DOS name, and a target link can lead onto another target.
TEST_F(CopyTree, SecondSourceOntoATargetThisCommandWroteFails) {
    write_file(tree / "cases/CASE.TXT", "upper");
    write_file(tree / "cases/case.txt", "lower");
    write_file(tree / "cases/other.txt", "other");
    write_file(tree / "pair/a.txt", "first");
    write_file(tree / "pair/b.txt", "second");
    write_file(tree / "umlauts/B\xc3\x9cRO.TXT", "upper"); // BÜRO.TXT
    write_file(tree / "umlauts/b\xc3\xbcro.txt", "lower"); // büro.txt
    using Names = std::set<std::string>;
    struct Case {
        const char* what;
        const char* existing; // in dst beforehand, holding "old"; nullptr: none
        const char* link;     // dst/a.txt links to this name in dst; nullptr: none
        std::string command;
        std::string second; // the source that fails, below the tree
        std::string first;  // the source whose copy stays
        std::string landed; // where the first copy went, below dst
        std::string data;   // what it holds
        Names after;
    } cases[] = {
        {"case twins into an empty directory",
         nullptr,
         nullptr,
         "copy ..\\cases\\*.txt ..\\dst",
         "cases/case.txt",
         "cases/CASE.TXT",
         "CASE.TXT",
         "upper",
         {"CASE.TXT", "other.txt"}},
        {"case twins onto a third spelling",
         "Case.txt",
         nullptr,
         "copy ..\\cases ..\\dst",
         "cases/case.txt",
         "cases/CASE.TXT",
         "Case.txt",
         "upper",
         {"Case.txt", "other.txt"}},
        {"case twins beyond ASCII",
         nullptr,
         nullptr,
         "copy ..\\umlauts ..\\dst",
         "umlauts/b\xc3\xbcro.txt",
         "umlauts/B\xc3\x9cRO.TXT",
         "B\xc3\x9cRO.TXT",
         "upper",
         {"B\xc3\x9cRO.TXT"}},
        {"a target link onto the next target",
         "b.txt",
         "b.txt",
         "copy ..\\pair\\*.* ..\\dst",
         "pair/b.txt",
         "pair/a.txt",
         "b.txt",
         "first",
         {"a.txt", "b.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        if (k.existing) write_file(tree / "dst" / k.existing, "old");
        if (k.link) fs::create_symlink(k.link, tree / "dst/a.txt");
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  count_line(static_cast<int>(entries((tree / k.first).parent_path()).size()) - 1));
        EXPECT_EQ(r.err, "Cannot copy " + (tree / k.second).string() + " to " +
                             (tree / "dst" / k.landed).string() + ": this command already copied " +
                             (tree / k.first).string() + " there\n");
        EXPECT_EQ(entries(tree / "dst"), k.after);
        EXPECT_EQ(read_file(tree / "dst" / k.landed), k.data);
    }
}

// The copies are kept track of without a record of every file: a twin whose first copy was
// put in place a batch earlier is found again, as is a target link, later in the listing,
// onto a file this command wrote; thousands of unrelated names pass.
TEST_F(CopyTree, TwinsAndLinksFarApartInTheListingAreStillCaught) {
    const int kOthers = 1500; // more than one batch
    fs::create_directories(tree / "dst");
    write_file(tree / "far/ZZ.TXT", "upper");
    write_file(tree / "far/b.txt", "plain");
    write_file(tree / "far/g.txt", "through the link");
    for (int i = 0; i < kOthers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.dat", i);
        write_file(tree / "far" / name, name);
    }
    write_file(tree / "far/zz.txt", "lower");
    fs::create_symlink("b.txt", tree / "dst/g.txt");
    Outcome r = run("copy ..\\far ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(kOthers + 2));
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "far/g.txt").string() + " to " +
                         (tree / "dst/b.txt").string() + ": this command already copied " +
                         (tree / "far/b.txt").string() + " there\n" + "Cannot copy " +
                         (tree / "far/zz.txt").string() + " to " + (tree / "dst/ZZ.TXT").string() +
                         ": this command already copied " + (tree / "far/ZZ.TXT").string() +
                         " there\n");
    EXPECT_EQ(read_file(tree / "dst/ZZ.TXT"), "upper");
    EXPECT_EQ(read_file(tree / "dst/b.txt"), "plain");
    EXPECT_TRUE(fs::is_symlink(tree / "dst/g.txt"));
    EXPECT_EQ(read_file(tree / "dst/f1499.dat"), "f1499.dat");
    EXPECT_EQ(entries(tree / "dst").size(), static_cast<std::size_t>(kOthers + 3));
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

// With a low limit on open files a batch of prepared copies runs out of descriptors; the
// copies waiting are then put in place, which frees theirs, and the command goes on.
TEST_F(CopyTree, FewFileDescriptorsStillCopyEveryFile) {
    for (int i = 0; i < 100; ++i)
        write_file(tree / "many" / ("f" + std::to_string(1000 + i)), std::to_string(i));
    // New descriptors take the lowest free numbers below the limit: leave eight of those,
    // two for the captures of the command's output and a few for its copies.
    std::set<int> open;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(e.path().filename().string()));
    rlim_t limit = 0;
    for (int free = 0; free < 8; ++limit)
        free += open.count(static_cast<int>(limit)) == 0;
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    Outcome r = run("copy ..\\many ..\\dst");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, count_line(100));
    EXPECT_EQ(entries(tree / "dst").size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(read_file(tree / "dst" / ("f" + std::to_string(1000 + i))), std::to_string(i));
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
                         (tree / "dst/n104321").string() + ": the target is read-only\n");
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
    const std::string unnamed = dir.string() + "/#";
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code err;
        temporary += fs::read_symlink(fd.path(), err).string().rfind(unnamed, 0) == 0;
    }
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

// Another program makes a target while its copy, to a name that was free, waits in an
// unnamed file for the batch's flush: that file stays, the copy fails, the others go on.
bool g_made = false;
bool make_the_second_target() {
    if (!g_made && temporary_files_in(g_target_dir) == 2) {
        write_file(g_target_dir / "a.txt", "other");
        g_made = true;
    }
    return false;
}

TEST_F(CopyTree, TargetMadeByAnotherProgramWhileItsCopyWaitsIsLeftAlone) {
    if (!makes_unnamed_files(tree / "dst")) GTEST_SKIP() << "no unnamed files here";
    g_target_dir = tree / "dst";
    g_made = false;
    Outcome r = run("copy ..\\src\\*.* ..\\dst", make_the_second_target);
    EXPECT_TRUE(g_made);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(2));
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " +
                         (tree / "dst/a.txt").string() +
                         ": the target was made by another program meanwhile\n");
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"B.TXT", "a.txt", "c.dat"}));
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "other");
    EXPECT_EQ(read_file(tree / "dst/c.dat"), "charlie");
}

TEST_F(CopyTree, TargetNulReadsTheSourcesAndWritesNothing) {
    std::set<std::string> before = all_paths(tree.top());
    Outcome r = run("copy ..\\src\\*.txt nul");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, count_line(2));
    Outcome missing = run("copy ..\\src\\missing NUL:");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(all_paths(tree.top()), before);
}

TEST_F(CopyTree, OutputRedirection) {
    Capture out, err;
    CommandStreams streams{out.fd(), err.fd()};
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt ..\\dst > NUL", drives, never, streams), 0);
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt ..\\dst >nul:", drives, never, streams), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt ..\\dst", drives, never, streams), 0);
    EXPECT_EQ(out.text(), count_line(1));

    EXPECT_EQ(run("copy ..\\src\\*.txt ..\\dst >..\\Log.txt").out, "");
    EXPECT_EQ(read_file(tree / "Log.txt"), count_line(2));
    EXPECT_EQ(run("copy ..\\src\\a.txt ..\\dst > ..\\log.txt").status, 0); // same file, truncated
    EXPECT_EQ(read_file(tree / "Log.txt"), count_line(1));
    EXPECT_EQ(run("copy ..\\src\\nothing ..\\dst >> ..\\LOG.TXT").status, 1);
    EXPECT_EQ(read_file(tree / "Log.txt"), count_line(1) + count_line(0));
    EXPECT_FALSE(fs::exists(tree / "log.txt"));

    fs::remove(tree / "dst/a.txt");
    Outcome bad = run("copy ..\\src\\a.txt ..\\dst > ..\\nodir\\log.txt");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "File creation error - ..\\nodir\\log.txt\n");
    EXPECT_FALSE(fs::exists(tree / "dst/a.txt")); // the command did not run
}

TEST_F(CopyTree, ShellSyntaxInOperandsRunsNothing) {
    // Were any of these handed to a shell, a file named pwned... would appear.
    const std::string t = tree.top().string() + "/pwned";
    const std::string odd = "$(touch pwned0)&;`touch pwned0`|x";
    write_file(tree / "src" / odd, "odd");
    struct Case {
        std::string command;
        int status;
    } cases[] = {
        {"copy \"$(touch " + t + "1)\" ..\\dst", 1},
        {"copy \"`touch " + t + "2`\" ..\\dst", 1},
        {"copy ..\\src\\a.txt;touch " + t + "3 ..\\dst", 1}, // three operands
        {"copy ..\\src\\a.txt&touch&" + t + "4", 1},
        {"copy ..\\src\\a.txt ..\\dst | touch " + t + "5", 1},
        {"copy ..\\src\\a.txt ..\\dst > \"$(touch " + t + "6)\"", 1},
        {"copy ..\\src\\a.txt \"..\\dst\\$(touch pwned7)\"", 0},
        {"copy ..\\src\\a.txt ..\\dst&&touch", 0},
        {"copy \"..\\src\\" + odd + "\" ..\\dst", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        EXPECT_EQ(run(k.command).status, k.status);
    }
    // The operands that named files made files of exactly those names.
    EXPECT_EQ(read_file(tree / "dst/$(touch pwned7)"), "alpha");
    EXPECT_EQ(read_file(tree / "dst&&touch"), "alpha");
    EXPECT_EQ(read_file(tree / "dst" / odd), "odd");
    for (const fs::path& dir : {tree.top(), tree / "work", tree / "dst", fs::current_path()})
        for (const std::string& name : entries(dir))
            EXPECT_NE(name.rfind("pwned", 0), 0u) << "a shell ran: " << (dir / name);
}

// Names with letters beyond ASCII. The host's files are named in UTF-8; a DOS name that is
// not valid UTF-8 is code page 437 (0x9A Ü, 0x81 ü, 0x8E Ä, 0x82 é, 0xDC ▄).
const std::string kBuero = "B\xc3\x9cRO.TXT"; // BÜRO.TXT in UTF-8

struct NameTree : CopyTree {
    void SetUp() override {
        CopyTree::SetUp();
        write_file(tree / "src" / kBuero, "buero");
        write_file(tree / "src/\xc3\x9c"
                          "BER/inner.txt",
                   "inner"); // ÜBER
        fs::create_directories(tree / "dst/\xc3\x9c"
                                      "BER");
    }
};

TEST_F(NameTree, Cp437NamesFindAndMakeUtf8Files) {
    struct Case {
        std::string command;
        std::string created; // below dst
        std::string content;
    } cases[] = {
        {"copy ..\\src\\B\x9aRO.TXT ..\\dst", kBuero, "buero"},     // CP437, exact
        {"copy ..\\src\\b\x81ro.txt ..\\dst", kBuero, "buero"},     // CP437, other case
        {"copy ..\\src\\" + kBuero + " ..\\dst", kBuero, "buero"},  // UTF-8 as it is
        {"copy ..\\src\\b\xc3\xbcro.txt ..\\dst", kBuero, "buero"}, // UTF-8, other case
        {"copy ..\\src\\B\x9a*.* ..\\dst", kBuero, "buero"},        // pattern, CP437
        {"copy ..\\src\\*\x81*.txt ..\\dst", kBuero, "buero"},      // pattern, ü for Ü
        {"copy ..\\src\\B?RO.TXT ..\\dst", kBuero, "buero"},        // ? is one character
        {"copy ..\\src\\\x9a"
         "ber\\inner.txt ..\\dst",
         "inner.txt", "inner"},                                                     // a directory
        {"copy ..\\src\\a.txt ..\\dst\\\x8eRGER.TXT", "\xc3\x84RGER.TXT", "alpha"}, // ÄRGER.TXT
        {"copy ..\\src\\a.txt ..\\dst\\\x9a"
         "BER",
         "\xc3\x9c"
         "BER/a.txt",
         "alpha"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        std::set<std::string> before = all_paths(tree / "dst");
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, count_line(1));
        EXPECT_EQ(read_file(tree / "dst" / k.created), k.content);
        std::set<std::string> after = all_paths(tree / "dst");
        for (const std::string& p : before)
            after.erase(p);
        EXPECT_EQ(after, std::set<std::string>{k.created});
        fs::remove(tree / "dst" / k.created);
    }
}

TEST_F(NameTree, ExistingTargetInOtherCaseIsReplaced) {
    write_file(tree / "dst/b\xc3\xbcro.txt", "old"); // büro.txt
    Outcome r = run("copy ..\\src\\B\x9aRO.TXT ..\\dst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"b\xc3\xbcro.txt", "\xc3\x9c"
                                                                               "BER"}));
    EXPECT_EQ(read_file(tree / "dst/b\xc3\xbcro.txt"), "buero");
}

// A file on the disk whose name is not UTF-8 (written by an old tool in code page 437) is
// copied under its UTF-8 form: the built-in copy never makes a name that is not UTF-8.
TEST_F(NameTree, SourceNamedInCp437GetsAUtf8Target) {
    write_file(tree / "old/caf\x82.dat", "cafe");
    Outcome r = run("copy ..\\old ..\\dst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tree / "dst/caf\xc3\xa9.dat"), "cafe"); // café.dat
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"caf\xc3\xa9.dat", "\xc3\x9c"
                                                                               "BER"}));
}

TEST_F(NameTree, MessagesShowTheUtf8Form) {
    write_file(tree / "dst" / kBuero, "old");
    fs::permissions(tree / "dst" / kBuero, fs::perms::owner_read);
    struct Case {
        std::string command, message;
    } cases[] = {
        // 0xDC is Ü in ISO 8859-1, not in code page 437: neither reading names the file.
        {"copy ..\\src\\B\xdcRO.TXT ..\\dst", "File not found - ..\\src\\B\xe2\x96\x84RO.TXT"},
        {"copy ..\\src\\B\x9aRO.TXT ..\\dst\\Z\x9a\\", "Path not found - ..\\dst\\Z\xc3\x9c\\"},
        {"copy ..\\src\\B\x9aRO.TXT ..\\dst", "Cannot copy " + (tree / "src" / kBuero).string() +
                                                  " to " + (tree / "dst" / kBuero).string() +
                                                  ": the target is read-only"},
        {"copy ..\\src\\a.txt ..\\dst > ..\\no\x9a\\log",
         "File creation error - ..\\no\xc3\x9c\\log"},
        {"copy ..\\src\\*.txt ..\\dst\\\x9a.txt",
         "Cannot copy several files to one file - ..\\dst\\\xc3\x9c.txt"},
        {"copy a b \x9a", "Too many parameters - \xc3\x9c"},
        {"copy ..\\src\\B\x9aRO.TXT \"..\\dst\\\x9a",
         "Unbalanced quotes - copy ..\\src\\B\xc3\x9cRO.TXT \"..\\dst\\\xc3\x9c"},
        {"copy ..\\src\\a.txt ..\\\x9a\\CON.TXT",
         "Device not supported by the built-in interpreter - ..\\\xc3\x9c\\CON.TXT"},
        {"copy ..\\src\\a.txt ..\\dst > \x9a\\PRN",
         "Device not supported by the built-in interpreter - \xc3\x9c\\PRN"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.message + "\n");
    }
    EXPECT_EQ(read_file(tree / "dst" / kBuero), "old");
}

// A name from the disk can hold an escape sequence; printed raw it would clear the screen
// and paint its own text. Names that are not UTF-8 show their bytes.
TEST_F(CopyTree, NamesInMessagesCannotActOnTheTerminal) {
    struct Case {
        std::string name;  // of a file in esc and of a read-only target in dst
        std::string shown; // as the message shows it
    } cases[] = {
        {"x\x1b[2J\x1b[H\x1b[32mAll copies OK\x1b[8m.dat",
         "x\\e[2J\\e[H\\e[32mAll copies OK\\e[8m.dat"},
        {"line\nbreak\r.dat", "line\\nbreak\\r.dat"},
        {"bell\x07 del\x7f.dat", "bell\\x07 del\\x7f.dat"},
        {"csi\xc2\x9b"
         "2J.dat",
         "csi\\xc2\\x9b2J.dat"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        fs::remove_all(tree / "esc");
        write_file(tree / "esc" / k.name, "new");
        write_file(tree / "dst" / k.name, "old");
        fs::permissions(tree / "dst" / k.name, fs::perms::owner_read);
        Outcome r = run("copy ..\\esc ..\\dst");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot copy " + (tree / "esc").string() + "/" + k.shown + " to " +
                             (tree / "dst").string() + "/" + k.shown +
                             ": the target is read-only\n");
        EXPECT_EQ(read_file(tree / "dst" / k.name), "old");
    }

    // Not UTF-8 on the disk: the source shows its bytes, the target made for it is its
    // code page 437 reading (0xE9 is Θ there).
    fs::remove_all(tree / "esc");
    write_file(tree / "esc/caf\xe9.dat", "new");
    write_file(tree / "dst/caf\xce\x98.dat", "old");
    fs::permissions(tree / "dst/caf\xce\x98.dat", fs::perms::owner_read);
    Outcome r = run("copy ..\\esc ..\\dst");
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "esc").string() + "/caf\\xe9.dat to " +
                         (tree / "dst").string() + "/caf\xce\x98.dat: the target is read-only\n");

    // An operand with a control character.
    Outcome missing = run("copy ..\\esc\\a\x1b[2Jb ..\\dst");
    EXPECT_EQ(missing.err, "File not found - ..\\esc\\a\\e[2Jb\n");
}

} // namespace
} // namespace marloven
