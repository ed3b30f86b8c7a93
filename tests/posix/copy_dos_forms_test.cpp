// The copy command's DOS forms on a real tree: switches glued or apart in any case, the
// delimiters "," ";" "=", quoted names with trailing blanks, trailing dots, the DOS rules for
// "?" and "*.", NUL in any directory, ASCII and binary modes, and the refusal of an unknown
// switch before anything is read or written.
#include <gtest/gtest.h>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

struct DosForms : CopyTree {
    void SetUp() override {
        CopyTree::SetUp();
        write_file(tree / "src/noext", "november");
        write_file(tree / "src/ab.txt", "ab");
        write_file(tree / "src/file1.dat", "one");
        write_file(tree / "src/file12345.dat", "too long for the pattern");
    }

    // The files made below the tree by the command, each with its data.
    std::map<std::string, std::string> made_by(const std::string& command, Outcome& r) {
        const std::set<std::string> before = all_paths(tree.top());
        r = run(command);
        std::map<std::string, std::string> made;
        for (const std::string& p : all_paths(tree.top()))
            if (!before.count(p)) made[p] = read_file(tree / p);
        for (const auto& [p, data] : made)
            fs::remove(tree / p);
        return made;
    }
};

using Made = std::map<std::string, std::string>;

TEST_F(DosForms, SwitchesDelimitersAndNames) {
    struct Case {
        std::string command;
        Made made;
        int count;
    } cases[] = {
        // A switch glued to a target or a source is a switch, not a name.
        {"copy ..\\src\\a.txt ..\\dst/V", {{"dst/a.txt", "alpha"}}, 1},
        {"copy ..\\src\\B.TXT ..\\dst/v", {{"dst/B.TXT", "bravo"}}, 1},
        {"copy ..\\src\\a.txt/V ..\\dst", {{"dst/a.txt", "alpha"}}, 1},
        {"copy ..\\src\\a.txt/b/v ..\\dst/y", {{"dst/a.txt", "alpha"}}, 1},
        // Apart, before or after either operand, in any case.
        {"copy ..\\src\\a.txt /Y", {{"work/a.txt", "alpha"}}, 1},
        {"copy /y ..\\src\\a.txt ..\\dst", {{"dst/a.txt", "alpha"}}, 1},
        {"copy ..\\src\\a.txt /-Y ..\\dst /V", {{"dst/a.txt", "alpha"}}, 1},
        {"copy /B ..\\src\\c.dat ..\\dst\\x.dat /b", {{"dst/x.dat", "charlie"}}, 1},
        // A "/" inside a path stays a separator.
        {"copy ..\\src/sub/deep.txt ..\\dst", {{"dst/deep.txt", "deep"}}, 1},
        // The delimiters DOS takes for blanks.
        {"copy ..\\src\\a.txt, ..\\dst", {{"dst/a.txt", "alpha"}}, 1},
        {"copy ..\\src\\a.txt;..\\dst", {{"dst/a.txt", "alpha"}}, 1},
        {"copy=..\\src\\a.txt=..\\dst", {{"dst/a.txt", "alpha"}}, 1},
        {"copy \"..\\src\\a,b\" ..\\dst", {}, 0},
        // Trailing blanks of a quoted name and trailing dots are dropped.
        {"copy \"..\\src\\a.txt \" \"..\\dst\\ \"", {{"dst/a.txt", "alpha"}}, 1},
        {"copy ..\\src\\a.txt ..\\dst\\new.", {{"dst/new", "alpha"}}, 1},
        {"copy ..\\src\\noext. ..\\dst", {{"dst/noext", "november"}}, 1},
        {"copy ..\\src\\a.txt ..\\dst\\..", {{"a.txt", "alpha"}}, 1},
        // "?" at the end of the name or extension part also matches nothing.
        {"copy ..\\src\\a?.txt ..\\dst", {{"dst/a.txt", "alpha"}, {"dst/ab.txt", "ab"}}, 2},
        {"copy ..\\src\\file????.dat ..\\dst", {{"dst/file1.dat", "one"}}, 1},
        {"copy ..\\src\\?????.??? ..\\dst",
         {{"dst/a.txt", "alpha"},
          {"dst/B.TXT", "bravo"},
          {"dst/c.dat", "charlie"},
          {"dst/ab.txt", "ab"},
          {"dst/noext", "november"},
          {"dst/file1.dat", "one"}},
         6},
        // "*." takes the files without an extension (the directory d.txt has one anyway).
        {"copy ..\\src\\*. ..\\dst", {{"dst/noext", "november"}}, 1},
        {"copy ..\\src\\n*. ..\\dst", {{"dst/noext", "november"}}, 1},
        // NUL in any directory, with or without an extension, is the null device.
        {"copy ..\\src\\a.txt ..\\dst\\NUL", {}, 1},
        {"copy ..\\src\\*.txt ..\\dst\\nul.txt", {}, 3},
        {"copy ..\\src\\a.txt D:\\Nul:", {}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r;
        EXPECT_EQ(made_by(k.command, r), k.made);
        EXPECT_EQ(r.out, count_line(k.count));
        EXPECT_EQ(r.status, k.count > 0 ? 0 : 1) << r.err;
        if (k.count > 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(DosForms, UnknownSwitchMakesNothing) {
    struct Case {
        std::string command, message;
    } cases[] = {
        {"copy ..\\src\\a.txt ..\\dst /X", "Invalid switch - /X"},
        {"copy ..\\src\\a.txt ..\\dst/q", "Invalid switch - /q"},
        {"copy ..\\src\\a.txt/Z ..\\dst", "Invalid switch - /Z"},
        {"copy /W ..\\src\\a.txt ..\\dst /V", "Invalid switch - /W"},
        {"copy ..\\src\\a.txt ..\\dst /-V", "Invalid switch - /-V"},
        {"copy ..\\src\\*.txt ..\\dst /R", "Invalid switch - /R"},
        {"copy ..\\src ..\\dst/t", "Invalid switch - /t"},
        {"copy ..\\src\\a.txt ..\\dst extra /X", "Invalid switch - /X"},
    };
    const std::set<std::string> before = all_paths(tree.top());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(all_paths(tree.top()), before);
    }
}

// ASCII mode: a source read in it ends before its first Ctrl-Z, a target written in it ends
// with one; binary copies every byte.
TEST_F(DosForms, AsciiAndBinaryModes) {
    write_file(tree / "src/z.txt", std::string("ab\x1a"
                                               "cd",
                                               5));
    const std::string whole("ab\x1a"
                            "cd",
                            5),
        text("ab", 2), mark("\x1a", 1);
    struct Case {
        std::string command, data;
    } cases[] = {
        {"copy ..\\src\\z.txt ..\\dst\\y.txt", whole},
        {"copy /B ..\\src\\z.txt ..\\dst\\y.txt", whole},
        {"copy /A ..\\src\\z.txt ..\\dst\\y.txt", text + mark},
        {"copy ..\\src\\z.txt/a ..\\dst\\y.txt/b", text},
        {"copy ..\\src\\z.txt ..\\dst\\y.txt /A", whole + mark},
        {"copy /a ..\\src\\z.txt /B ..\\dst\\y.txt", whole},
        {"copy /A ..\\src\\z.txt ..\\dst\\y.txt /V", text + mark},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(tree / "dst/y.txt"), k.data);
        fs::remove(tree / "dst/y.txt");
    }
}

} // namespace
} // namespace marloven

namespace marloven {
namespace {

using namespace marloven::testing;

// "+" joins the sources into one file, as does a pattern or directory of several files with a
// file as the target: in ASCII mode unless /B (each source read to its first Ctrl-Z, the
// target ending with one), the switch after a name applying to it and the names after it.
TEST_F(DosForms, JoinsMakeOneFile) {
    write_file(tree / "src/z.txt", std::string("ab\x1a"
                                               "cd",
                                               5));
    const std::string mark("\x1a", 1);
    struct Case {
        std::string command;
        Made made;
    } cases[] = {
        {"copy ..\\src\\a.txt+..\\src\\B.TXT ..\\dst\\j.txt", {{"dst/j.txt", "alphabravo" + mark}}},
        {"copy ..\\src\\a.txt + ..\\src\\B.TXT ..\\dst\\j.txt",
         {{"dst/j.txt", "alphabravo" + mark}}},
        {"copy /B ..\\src\\a.txt+..\\src\\B.TXT ..\\dst\\j.txt", {{"dst/j.txt", "alphabravo"}}},
        {"copy ..\\src\\a.txt+..\\src\\B.TXT ..\\dst /b", {{"dst/a.txt", "alphabravo"}}},
        {"copy ..\\src\\z.txt+..\\src\\a.txt ..\\dst\\j.txt", {{"dst/j.txt", "abalpha" + mark}}},
        {"copy ..\\src\\z.txt/b+..\\src\\a.txt ..\\dst\\j.txt",
         {{"dst/j.txt", std::string("ab\x1a"
                                    "cdalpha",
                                    10)}}},
        {"copy ..\\src\\z.txt+..\\src\\a.txt/B ..\\dst\\j.txt", {{"dst/j.txt", "abalpha"}}},
        {"copy ..\\src\\a?.txt ..\\dst\\j.txt", {{"dst/j.txt", "alphaab" + mark}}},
        {"copy ..\\src\\a*+..\\src\\c.dat ..\\dst\\j.txt /B", {{"dst/j.txt", "alphaabcharlie"}}},
        {"copy ..\\src\\a.txt+..\\src\\B.TXT NUL", {}},
        // One file matched: a plain copy.
        {"copy ..\\src\\c*.* ..\\dst\\j.dat", {{"dst/j.dat", "charlie"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r;
        EXPECT_EQ(made_by(k.command, r), k.made);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, count_line(1));
    }
}

// A join counts as one file, of the bytes it wrote, for the run's log.
TEST_F(DosForms, AJoinIsTalliedAsOneFileOfItsBytes) {
    Capture out, err;
    CommandTally tally;
    const CommandStreams streams{out.fd(), err.fd(), &tally};
    EXPECT_EQ(run_builtin_command("copy ..\\src\\a.txt+..\\src\\B.TXT ..\\dst\\j.txt", drives,
                                  never, streams),
              0);
    EXPECT_EQ(tally.files, 1u);
    EXPECT_EQ(tally.bytes, 11u); // "alphabravo" and its Ctrl-Z
}

// Without a target the join goes to its first source; only the first source may be the
// target, any other join onto one of its own sources is refused before anything is written.
TEST_F(DosForms, AppendFormAndJoinsOntoTheirOwnSources) {
    write_file(tree / "dst/log.txt", "one");
    write_file(tree / "dst/a.txt", "first");
    Outcome r = run("copy ..\\dst\\log.txt+..\\src\\a.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tree / "dst/log.txt"), "onealpha\x1a");
    r = run("copy ..\\dst\\log.txt + ..\\src\\B.TXT ..\\dst\\LOG.TXT");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tree / "dst/log.txt"), "onealphabravo\x1a");
    // The sources in ASCII mode (log.txt read to its Ctrl-Z), the target binary.
    r = run("copy ..\\dst\\*.txt ..\\dst\\a.txt /b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "firstonealphabravo");

    write_file(tree / "dst/a.txt", "first");
    const std::set<std::string> before = all_paths(tree.top());
    for (const char* command : {"copy ..\\src\\a.txt+..\\dst\\log.txt ..\\dst\\log.txt",
                                "copy ..\\dst\\*.txt ..\\dst\\log.txt",
                                "copy ..\\dst\\a.txt+..\\src\\a.txt+..\\dst\\A.TXT"}) {
        SCOPED_TRACE(command);
        r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the join would overwrite its own source"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, count_line(0));
        EXPECT_EQ(all_paths(tree.top()), before);
        EXPECT_EQ(read_file(tree / "dst/log.txt"), "onealphabravo\x1a");
        EXPECT_EQ(read_file(tree / "dst/a.txt"), "first");
    }

    r = run("copy ..\\src\\a.txt+..\\src\\missing ..\\dst\\j.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File not found - ..\\src\\missing\n");
    EXPECT_EQ(all_paths(tree.top()), before);
}

} // namespace
} // namespace marloven

namespace marloven {
namespace {

using namespace marloven::testing;

// Ctrl+C at any point of a join leaves the target as it was or complete, and no temporary
// file behind.
int g_checks_left = 0;
bool ctrl_c_after_some_checks() {
    return g_checks_left-- <= 0;
}

TEST_F(DosForms, CtrlCDuringAJoinLeavesTheTargetOldOrComplete) {
    bool completed = false;
    for (int checks = 0; checks < 40 && !completed; ++checks) {
        SCOPED_TRACE(checks);
        write_file(tree / "dst/j.txt", "old");
        g_checks_left = checks;
        Outcome r =
            run("copy ..\\src\\a.txt+..\\src\\B.TXT ..\\dst\\j.txt /b", ctrl_c_after_some_checks);
        const std::string data = read_file(tree / "dst/j.txt");
        completed = r.status == 0;
        EXPECT_EQ(data, completed ? "alphabravo" : "old");
        if (!completed) {
            EXPECT_NE(r.err.find("interrupted by Ctrl+C"), std::string::npos) << r.err;
        }
        EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"j.txt"});
    }
    EXPECT_TRUE(completed) << "no count of checks let the join end";
}

// A wildcard target names each copy after its source by the DOS rule.
TEST_F(DosForms, WildcardTargetsMakeEachName) {
    struct Case {
        std::string command;
        Made made;
    } cases[] = {
        {"copy ..\\src\\*.txt ..\\dst\\*.bak",
         {{"dst/a.bak", "alpha"}, {"dst/B.bak", "bravo"}, {"dst/ab.bak", "ab"}}},
        {"copy ..\\src\\a.txt ..\\dst\\x.*", {{"dst/x.txt", "alpha"}}},
        {"copy ..\\src\\a.txt ..\\dst\\?", {{"dst/a", "alpha"}}},
        {"copy ..\\src\\c.dat D:*.old", {{"d/c.old", "charlie"}}},
        {"copy ..\\src\\a.txt *.bak", {{"work/a.bak", "alpha"}}},
        {"copy ..\\src\\file1.dat ..\\dst\\??x.*", {{"dst/fix.dat", "one"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Outcome r;
        EXPECT_EQ(made_by(k.command, r), k.made);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, count_line(static_cast<int>(k.made.size())));
    }

    // Names that come out the same are one DOS file: the first copy stays, the others fail.
    Outcome r = run("copy ..\\src\\?.txt ..\\dst\\x.*");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"x.TXT"});
    EXPECT_EQ(read_file(tree / "dst/x.TXT"), "bravo");
    EXPECT_NE(r.err.find("this command already copied"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, count_line(1));

    // A name of dots only is no name.
    write_file(tree / "src/.x", "hidden");
    fs::remove_all(tree / "dst");
    fs::create_directories(tree / "dst");
    r = run("copy ..\\src\\.x ..\\dst\\?");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the target ? makes no name of it"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(tree / "dst"));
}

} // namespace
} // namespace marloven
