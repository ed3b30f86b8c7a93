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

#include "services/host/posix/builtin/interpreter.h"
#include "temp_tree.h"

namespace marloven {
namespace {

using namespace marloven::test;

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
    TempTree tree;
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
        {"copy ..\\src\\a.txt ..\\nodir\\x.txt", "Path not found - " + (tree / "nodir").string()},
        {"copy ..\\src\\a.txt ..\\dst\\new\\", "Path not found - " + (tree / "dst/new").string()},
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

TEST_F(CopyTree, SourceLinksAreFollowedTargetLinksReplaced) {
    fs::create_symlink(tree / "src/B.TXT", tree / "src/link-to-b");
    write_file(tree / "victim.txt", "victim");
    fs::create_symlink(tree / "victim.txt", tree / "dst/x.txt");
    fs::create_symlink(tree / "nowhere", tree / "dst/dangling");

    EXPECT_EQ(run("copy ..\\src\\link-to-b ..\\dst\\x.txt").status, 0);
    EXPECT_EQ(run("copy ..\\src\\a.txt ..\\dst\\dangling").status, 0);
    EXPECT_FALSE(fs::is_symlink(tree / "dst/x.txt"));
    EXPECT_EQ(read_file(tree / "dst/x.txt"), "bravo");
    EXPECT_EQ(read_file(tree / "victim.txt"), "victim");
    EXPECT_FALSE(fs::is_symlink(tree / "dst/dangling"));
    EXPECT_EQ(read_file(tree / "dst/dangling"), "alpha");
    EXPECT_FALSE(fs::exists(tree / "nowhere"));

    // A link to a file counts as a file for patterns; one to a directory does not.
    fs::create_directory_symlink(tree / "src/sub", tree / "src/zz-dir-link");
    fs::remove_all(tree / "dst");
    fs::create_directories(tree / "dst");
    EXPECT_EQ(run("copy ..\\src\\*-* ..\\dst").status, 0);
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"link-to-b"});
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

// Ctrl+C comes while the third file is being copied: the two before it are written but not
// yet in place, and are given up with it. Like the break flag, it stays once it has come.
fs::path g_target_dir;
bool g_ctrl_c = false;
bool third_temporary_file_exists() {
    int temporary = 0;
    for (const std::string& name : entries(g_target_dir))
        temporary += name[0] == '.';
    return g_ctrl_c = g_ctrl_c || temporary >= 3;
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

} // namespace
} // namespace marloven
