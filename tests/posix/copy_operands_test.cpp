// The copy command's operands: the forms a source and a target take and how DOS paths map
// onto the tree, the operands it refuses (and that it then writes nothing), device names,
// the null device as the target, and the redirection of the command's output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

// An operand is matched without regard to case, but a new file takes its spelling from the target,
// or from the source's name on disk when the target is a directory. So Bee.Txt stays as typed,
// while ..\SRC\A.TXT arrives as a.txt. With no target the file lands in the current directory,
// here work. On drive D the parent steps stop at the mapped root, so D:\..\..\F.TXT still finds
// d/f.txt; on the current drive a long run of them climbs to the host's root, and substr(1) drops
// the slash that the last step already supplies.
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
    // The cases share one tree, so each must leave it as it found it. Several of them create
    // dst/a.txt; if an earlier one stayed behind, it would be in the first listing and the
    // difference would come out empty.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        std::set<std::string> before = all_paths(tree.top());
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, count_line(1));
        EXPECT_EQ(read_file(tree / k.created), k.content);
        std::set<std::string> after = all_paths(tree.top());
        // Taking the old paths away from the new listing leaves just what the command made.
        // Comparing that with a single name catches a missing file, a stray one and a wrongly
        // spelled one alike.
        for (const std::string& p : before)
            after.erase(p);
        EXPECT_EQ(after, std::set<std::string>{k.created});
        fs::remove(tree / k.created);
    }
}

// A pattern and a directory differ in what they report: *.txt passes over the directory d.txt in
// silence, while naming src itself copies the same files as *.* and adds a note on standard error.
// The status is 0 either way.
TEST_F(CopyTree, SourceForms) {
    using Names = std::set<std::string>;
    // These are the spellings on disk. The sources are typed in other cases, such as ..\SRC\?.TXT,
    // and the copies must still carry these names.
    const Names all = {"B.TXT", "a.txt", "c.dat"};
    // A directory named as the source says which of its subdirectories it leaves out.
    const std::string left_out = "2 subdirectories not copied: d.txt, sub\n";
    struct Case {
        std::string command;
        Names copied;
        std::string err;
    } cases[] = {
        {"copy ..\\src\\*.txt ..\\dst", {"B.TXT", "a.txt"}, ""}, // not the directory d.txt
        {"copy ..\\SRC\\?.TXT ..\\dst", {"B.TXT", "a.txt"}, ""},
        {"copy ..\\src\\c* ..\\dst\\", {"c.dat"}, ""},
        {"copy ..\\src\\*.* ..\\dst", all, ""},
        {"copy ..\\src ..\\dst", all, left_out}, // a directory: its files, not sub\deep.txt
        {"copy ..\\Src\\ ..\\dst", all, left_out},
        {"copy D: ..\\dst", {"f.txt"}, ""}, // the current directory of drive D
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        // Rebuilding dst lets the later comparison be exact, as nothing copied by an earlier case
        // can stand in for a file this one failed to copy.
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, k.err);
        // The expected count comes from the set, so ?.TXT with its two names must report two
        // files; the skipped directory is not counted.
        EXPECT_EQ(r.out, count_line(static_cast<int>(k.copied.size())));
        EXPECT_EQ(entries(tree / "dst"), k.copied);
        for (const std::string& name : k.copied) {
            // Only the D: case yields f.txt, which lives in d; the other names come from src.
            fs::path from = name == "f.txt" ? tree / "d" / name : tree / "src" / name;
            EXPECT_EQ(read_file(tree / "dst" / name), read_file(from)) << name;
        }
    }
}

// The note on the subdirectories a directory source leaves out: their count, the first
// names in name order, whether the files were copied or there were none; links to
// directories are left out too. It is a note, not a failure.
TEST_F(CopyTree, ADirectorySourceNamesTheSubdirectoriesLeftOut) {
    write_file(tree / "one/file.txt", "f");
    fs::create_directories(tree / "one/work");
    write_file(tree / "many/file.txt", "f");
    // Created out of order on purpose, so that the expected a, b, c, ... shows sorting and not the
    // order of creation. Five names are counted but three are shown; with two, as in only, both
    // appear and no dots follow.
    for (const char* name : {"e", "b", "d", "a", "c"})
        fs::create_directories(tree / "many" / name);
    fs::create_directories(tree / "only/old");
    fs::create_directories(tree / "only/new");
    write_file(tree / "linked/file.txt", "f");
    // The link leads to a directory that has files in it. It must be counted as a subdirectory,
    // and none of the files behind it may turn up in dst.
    fs::create_directory_symlink(tree / "src", tree / "linked/to-src");
    write_file(tree / "escape/file.txt", "f");
    fs::create_directories(tree / "escape/a\x1b[2Jb");
    struct Case {
        std::string source;
        int status;
        std::string err;
    } cases[] = {
        {"..\\one", 0, "1 subdirectory not copied: work\n"},
        {"..\\many", 0, "5 subdirectories not copied: a, b, c, ...\n"},
        {"..\\only", 1, "File not found - ..\\only\n2 subdirectories not copied: new, old\n"},
        {"..\\linked", 0, "1 subdirectory not copied: to-src\n"},
        {"..\\escape", 0, "1 subdirectory not copied: a\\e[2Jb\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        // The command is called directly here because the test has to hand in a tally and look at
        // its notes afterwards.
        Capture out, err;
        CommandTally tally;
        CommandStreams streams{out.fd(), err.fd(), &tally};
        EXPECT_EQ(run_builtin_command("copy " + k.source + " ..\\dst", drives, never, streams),
                  k.status);
        EXPECT_EQ(err.text(), k.err);
        // An assertion that stops the test, since the next line reads the first note and there
        // must be one.
        ASSERT_EQ(tally.notes.size(), 1u);
        // The tally holds the note without its newline. Only the end of the error text is
        // compared, because for ..\only the File not found line comes before the note.
        EXPECT_TRUE(k.err.ends_with(tally.notes[0] + "\n")) << tally.notes[0];
        EXPECT_EQ(entries(tree / "dst"),
                  (k.status == 0 ? std::set<std::string>{"file.txt"} : std::set<std::string>{}));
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
    // Taken after the setup above, so the directories made for this test count as part of the
    // unchanged tree.
    std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        Outcome r = run("copy " + k.source + " ..\\dst");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.message + "\n");
        // A source that fails still gets the closing count line, with zero files.
        EXPECT_EQ(r.out, count_line(0));
    }
    EXPECT_EQ(all_paths(tree.top()), before);
}

// Every operand problem names the operand as the command gave it, and the reason is the same
// for a source and a target: a drive whose root is gone is not ready either way.
TEST_F(CopyTree, OperandProblemsNameTheDosOperandAndTheirReason) {
    // E is mapped to a directory that this test does not create, while Q has no mapping here. That
    // is the difference between Drive not ready and Invalid drive.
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
        // Compared inside the loop, so that a stray file is reported under the command that made
        // it.
        EXPECT_EQ(all_paths(tree.top()), before);
    }
}

// A source directory that cannot be listed is no missing file: the message gives the reason.
TEST_F(CopyTree, SourceDirectoryNotListedForWantOfDescriptors) {
    for (const std::string source : {"..\\src\\*.txt", "..\\src"}) {
        SCOPED_TRACE(source);
        // The captures must exist before the descriptors run out, as nothing could be opened for
        // them later.
        Capture out, err;
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        // Only the soft limit is lowered. The hard limit stays, which is what allows the saved
        // value to be put back, and a ceiling of 64 keeps the loop below short.
        low.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken; // every descriptor left, so that opendir finds none
        // Each dup takes the lowest free descriptor until the limit makes it return -1. This
        // relies on descriptor 0 being open; were it closed, the first dup would fail and nothing
        // would be used up.
        for (int fd; (fd = ::dup(0)) >= 0;)
            taken.push_back(fd);
        int status =
            run_builtin_command("copy " + source + " ..\\dst", drives, never, {out.fd(), err.fd()});
        // The descriptors go back before any check is made: is_empty below has to open dst, and
        // the next round needs room for its own captures.
        for (int fd : taken)
            ::close(fd);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.text(), "Too many open files - " + source + "\n");
        EXPECT_TRUE(fs::is_empty(tree / "dst"));
    }
}

// The whole line is judged before anything is opened for writing. In "dir > ..\dst\listing" the
// unknown command is refused without creating listing, and the pipe after "> ..\dst\log" is
// refused without creating log. A redirection is not an operand, so "copy > NUL" still lacks its
// parameter. A quote left open takes in the rest of the line, including what looks like a
// redirection.
TEST_F(CopyTree, RefusalsWriteNothing) {
    struct Case {
        std::string command;
        std::string message;
    } cases[] = {
        {"copy", "Required parameter missing"},
        {"copy > NUL", "Required parameter missing"},
        {"copy ..\\src\\a.txt ..\\dst extra", "Too many parameters - extra"},
        {"copy ..\\src\\a.txt ..\\d*\\x.txt", "Wildcards are not allowed in the target"},
        {"copy ..\\src\\a.txt+..\\src\\c.dat ..\\dst\\*.bak",
         "Wildcards are not allowed in the target"},
        {"copy ..\\src\\a.txt ..\\nodir\\*.bak", "Path not found - ..\\nodir\\*.bak"},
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
        // A search and not an equality, because some cases list only the start of their message,
        // such as Path not found without the operand.
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(all_paths(tree.top()), before);
    }
}

// A DOS device name as an operand or a redirection target is never made into a file: CON as
// the redirection target is the console (the command's own standard output), every other
// use is refused before anything is read or written.
TEST_F(CopyTree, DeviceNamesAreServedOrRefusedNeverCreated) {
    // It really exists in src, so the refusal below cannot be mistaken for a missing file. The
    // part before the extension decides, whatever its case.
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
        {"copy CON ..\\dst\\x.txt", "CON"},
        {"copy ..\\src\\aux.c ..\\dst", "..\\src\\aux.c"},
        {"copy NUL ..\\dst", "NUL"},
        {"copy ..\\src\\a.txt ..\\dst > PRN", "PRN"},
        {"copy ..\\src\\a.txt ..\\dst >> ..\\lpt2.log", "..\\lpt2.log"},
    };
    // Listed after aux.c is written, and used by the null device loop as well, so everything up to
    // there must leave the tree untouched.
    const std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused + k.operand + "\n");
        // Not even a count of zero is printed, unlike for a source that is not found: the refusal
        // ends the command before it reaches its summary.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(all_paths(tree.top()), before);
    }

    // NUL as the target is the null device in any directory, with any extension.
    for (const char* null : {"NUL.TXT", "..\\dst\\nul", "D:\\Nul.Dat:"}) {
        SCOPED_TRACE(null);
        Outcome r = run(std::string("copy ..\\src\\a.txt ") + null);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, count_line(1));
        // The copy counts as one file and succeeds, yet no path is added, neither NUL.TXT in work
        // nor nul in dst.
        EXPECT_EQ(all_paths(tree.top()), before);
    }

    for (const char* console : {"CON", "con:", "Con.Txt"}) {
        SCOPED_TRACE(console);
        Outcome r = run(std::string("copy ..\\src\\a.txt ..\\dst > ") + console);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, count_line(1));
        // These commands do copy a.txt into dst, so the tree no longer equals the earlier listing.
        // An empty work directory is what shows that no file called CON was made.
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
    // Joining the two texts checks both at once: a blank line prints no count line and no error.
    EXPECT_EQ(r.out + r.err, "");
}

// The null device changes where the data goes and nothing else: the pattern still counts its two
// files, and a missing source still fails.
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
    // One capture serves the next three commands and gathers all they print. That it holds a
    // single count line after the third shows that the first two sent theirs to the null device.
    Capture out, err;
    CommandStreams streams{out.fd(), err.fd()};
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt ..\\dst > NUL", drives, never, streams), 0);
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt ..\\dst >nul:", drives, never, streams), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt ..\\dst", drives, never, streams), 0);
    EXPECT_EQ(out.text(), count_line(1));

    EXPECT_EQ(run("copy ..\\src\\*.txt ..\\dst >..\\Log.txt").out, "");
    EXPECT_EQ(read_file(tree / "Log.txt"), count_line(2));
    // The redirection finds Log.txt although it is typed in lower case. One count line afterwards,
    // not two, shows that > emptied the file first.
    EXPECT_EQ(run("copy ..\\src\\a.txt ..\\dst > ..\\log.txt").status, 0); // same file, truncated
    EXPECT_EQ(read_file(tree / "Log.txt"), count_line(1));
    // A failing command still writes its count of zero to the redirected output, and >> puts it
    // after the line already there.
    EXPECT_EQ(run("copy ..\\src\\nothing ..\\dst >> ..\\LOG.TXT").status, 1);
    EXPECT_EQ(read_file(tree / "Log.txt"), count_line(1) + count_line(0));
    EXPECT_FALSE(fs::exists(tree / "log.txt"));

    // Earlier commands in this test left a.txt in dst. It has to go, or its absence could not show
    // below that a failed redirection stops the copy.
    fs::remove(tree / "dst/a.txt");
    Outcome bad = run("copy ..\\src\\a.txt ..\\dst > ..\\nodir\\log.txt");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "File creation error - ..\\nodir\\log.txt\n");
    EXPECT_FALSE(fs::exists(tree / "dst/a.txt")); // the command did not run
}

TEST_F(CopyTree, ShellSyntaxInOperandsRunsNothing) {
    // Were any of these handed to a shell, a file named pwned... would appear.
    const std::string t = tree.top().string() + "/pwned";
    // The command inside uses a relative name because a file name cannot hold a slash. Were it
    // run, pwned0 would appear in the current directory of whichever process ran it.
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
    // Status 0 belongs to the operands that are valid names once taken literally: & and $( ) are
    // ordinary characters in them. Outside quotes a blank still separates operands, and | and >
    // keep their meaning.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        EXPECT_EQ(run(k.command).status, k.status);
    }
    // The operands that named files made files of exactly those names.
    EXPECT_EQ(read_file(tree / "dst/$(touch pwned7)"), "alpha");
    // The target ..\dst&&touch is one name, so the file lies beside dst and not in it.
    EXPECT_EQ(read_file(tree / "dst&&touch"), "alpha");
    EXPECT_EQ(read_file(tree / "dst" / odd), "odd");
    // The test's own current directory is searched too, since a relative touch could land there.
    // Only names that begin with pwned count: the file $(touch pwned7) in dst contains the word
    // and is meant to be there.
    for (const fs::path& dir : {tree.top(), tree / "work", tree / "dst", fs::current_path()})
        for (const std::string& name : entries(dir))
            EXPECT_NE(name.rfind("pwned", 0), 0u) << "a shell ran: " << (dir / name);
}

} // namespace
} // namespace marloven
