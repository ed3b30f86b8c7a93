// The built-in copy beside a command interpreter that nobody here wrote: each command text of
// the table runs through the built-in copy on a fresh fixture tree, and the tree it leaves is
// the one the table gives (the DOS meaning). Given MARLOVEN_WINE_CMD=1 and a Wine prefix
// with a running server (tests/win32/wine_tests sets both up), the same text runs through
// Wine's cmd.exe, from a batch file, on a second fixture, and the two trees must agree except
// where the table names the difference and its reason; a listed difference must still be
// there, so that the list stays true.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

using Tree = std::map<std::string, std::string>; // path below the fixture: data ("/" a directory)

const std::string kZulu("zu\x1a"
                        "lu",
                        5); // a Ctrl-Z inside

// src: the current directory with the sources, out: an empty directory beside it.
void make_fixture(const fs::path& top) {
    write_file(top / "src/A.TXT", "alpha\r\n");
    write_file(top / "src/B.TXT", "bravo\r\n");
    write_file(top / "src/AB.TXT", "ab\r\n");
    write_file(top / "src/Z.TXT", kZulu);
    write_file(top / "src/NOEXT", "november");
    write_file(top / "src/FILE1.DAT", "one");
    fs::create_directories(top / "out");
}

Tree tree_of(const fs::path& top) {
    Tree tree;
    for (const std::string& p : all_paths(top))
        tree[p] = fs::is_directory(top / p) ? "/" : read_file(top / p);
    return tree;
}

// The fixture's tree after the command, as the changes to the fixture: each new or changed
// file with its data, each file gone as "(gone)".
Tree changes(const Tree& before, const Tree& after) {
    Tree changed;
    for (const auto& [path, data] : after) {
        auto was = before.find(path);
        if (was == before.end() || was->second != data) changed[path] = data;
    }
    for (const auto& [path, data] : before)
        if (!after.count(path)) changed[path] = "(gone)";
    return changed;
}

// Runs the text through Wine's cmd.exe from a batch file, in top/src.
void run_in_wine(const fs::path& top, const std::string& text) {
    const fs::path batch = top / "job.bat";
    write_file(batch, "@echo off\r\n" + text + "\r\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir((top / "src").c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("WINEDEBUG", "-all", 1);
        const std::string dos_batch = "Z:" + batch.string();
        std::string windows(dos_batch);
        for (char& c : windows)
            if (c == '/') c = '\\';
        ::execlp("wine", "wine", "cmd", "/C", windows.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove(batch);
}

const std::string kMark("\x1a", 1);

struct Case {
    std::string text;
    Tree made;          // by the built-in copy
    std::string reason; // why cmd.exe makes another tree, or empty: the same
};

TEST(CopyDifferential, CommandTextsAgainstACommandInterpreter) {
    const bool wine = std::getenv("MARLOVEN_WINE_CMD") != nullptr;
    const std::string alpha = "alpha\r\n", bravo = "bravo\r\n";
    const Case cases[] = {
        // Switches glued to a name or apart.
        {"copy A.TXT ..\\OUT/V", {{"out/A.TXT", alpha}}, ""},
        {"copy A.TXT ..\\OUT /Y", {{"out/A.TXT", alpha}}, ""},
        {"copy /Y A.TXT ..\\OUT", {{"out/A.TXT", alpha}}, ""},
        {"copy a.txt /b ..\\out /v", {{"out/A.TXT", alpha}}, ""},
        {"copy A.TXT ..\\OUT /X",
         {},
         "Wine's cmd.exe ignores an unknown switch and copies; DOS refuses it"},
        // Delimiters, quoted blanks, trailing dots.
        {"copy A.TXT, ..\\OUT", {{"out/A.TXT", alpha}}, ""},
        {"copy A.TXT;..\\OUT", {{"out/A.TXT", alpha}}, ""},
        {"copy \"A.TXT \" ..\\OUT", {{"out/A.TXT", alpha}}, ""},
        {"copy A.TXT ..\\OUT\\NEW.", {{"out/NEW", alpha}}, ""},
        {"copy NOEXT. ..\\OUT", {{"out/NOEXT", "november"}}, ""},
        // Patterns.
        {"copy *. ..\\OUT",
         {{"out/NOEXT", "november"}},
         "Wine's cmd.exe takes \"*.\" for every file"},
        {"copy A?.TXT ..\\OUT",
         {{"out/A.TXT", alpha}, {"out/AB.TXT", "ab\r\n"}},
         "cmd.exe's final \"?\" must take a character; in DOS it may match nothing"},
        {"copy FILE????.DAT ..\\OUT",
         {{"out/FILE1.DAT", "one"}},
         "cmd.exe's final \"?\" must take a character; in DOS it may match nothing"},
        {"copy A.TXT ..\\OUT\\NUL", {}, ""},
        // Joins.
        {"copy A.TXT+B.TXT ..\\OUT\\AB.TXT", {{"out/AB.TXT", alpha + bravo + kMark}}, ""},
        {"copy A.TXT + B.TXT ..\\OUT\\AB.TXT", {{"out/AB.TXT", alpha + bravo + kMark}}, ""},
        {"copy /B A.TXT+B.TXT ..\\OUT\\AB.TXT", {{"out/AB.TXT", alpha + bravo}}, ""},
        {"copy B.TXT+A.TXT", {{"src/B.TXT", bravo + alpha + kMark}}, ""},
        {"copy Z.TXT+A.TXT ..\\OUT\\ZA.TXT", {{"out/ZA.TXT", "zu" + alpha + kMark}}, ""},
        {"copy ?.TXT ..\\OUT\\ALL.TXT", {{"out/ALL.TXT", alpha + bravo + "zu" + kMark}}, ""},
        {"copy *.TXT B.TXT",
         {},
         "cmd.exe writes the join over B.TXT, a source after the first, and loses its data; "
         "the built-in copy refuses"},
        // ASCII mode on a plain copy.
        {"copy /A Z.TXT ..\\OUT", {{"out/Z.TXT", "zu" + kMark}}, ""},
        {"copy Z.TXT ..\\OUT /A",
         {{"out/Z.TXT", kZulu + kMark}},
         "Wine's cmd.exe ends no target of a plain copy with Ctrl-Z for /A; DOS adds one"},
        {"copy /A Z.TXT+A.TXT /B ..\\OUT\\ZA.TXT", {{"out/ZA.TXT", "zu" + alpha}}, ""},
        {"copy Z.TXT/B+A.TXT ..\\OUT\\ZA.TXT",
         {{"out/ZA.TXT", kZulu + alpha}},
         "Wine's cmd.exe takes the glued \"/B+A.TXT\" for a switch and leaves A.TXT out"},
        {"copy *.DAT+NOEXT ..\\OUT\\J", {{"out/J", "onenovember" + kMark}}, ""},
        {"copy A.TXT+B.TXT NUL", {}, ""},
        {"copy A.TXT+NOSUCH.TXT ..\\OUT\\J.TXT",
         {},
         "cmd.exe leaves a missing source out of a join and says it copied; the built-in copy "
         "fails \"File not found\" and writes nothing, so that a job missing a part is no "
         "success"},
        {"copy *.TXT ..\\OUT",
         {{"out/A.TXT", alpha},
          {"out/AB.TXT", "ab\r\n"},
          {"out/B.TXT", bravo},
          {"out/Z.TXT", kZulu}},
         ""},
        {"copy A.TXT ..\\OUT\\NUL.TXT", {}, ""},
        {"copy A.TXT ..\\OUT\\ /V", {{"out/A.TXT", alpha}}, ""},
        {"copy A.TXT=..\\OUT", {{"out/A.TXT", alpha}}, ""},
        // Wildcard targets.
        {"copy ?.TXT ..\\OUT\\*.BAK",
         {{"out/A.BAK", alpha}, {"out/B.BAK", bravo}, {"out/Z.BAK", kZulu}},
         "Wine's cmd.exe makes nothing of a wildcard target in another directory"},
        {"copy A.TXT ..\\OUT\\X.*",
         {{"out/X.TXT", alpha}},
         "Wine's cmd.exe makes nothing of a wildcard target in another directory"},
    };
    if (!wine) std::printf("Wine's cmd.exe not asked for (MARLOVEN_WINE_CMD): the built-in only\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TempDir mine;
        make_fixture(mine.top());
        const Tree before = tree_of(mine.top());
        Capture out, err;
        run_builtin_command(k.text, drives_for(mine / "src"), never, {out.fd(), err.fd()});
        const Tree built_in = changes(before, tree_of(mine.top()));
        EXPECT_EQ(built_in, k.made) << err.text();
        if (!wine) continue;
        TempDir theirs;
        make_fixture(theirs.top());
        run_in_wine(theirs.top(), k.text);
        const Tree cmd = changes(before, tree_of(theirs.top()));
        if (k.reason.empty())
            EXPECT_EQ(cmd, built_in) << "cmd.exe differs";
        else
            EXPECT_NE(cmd, built_in) << "cmd.exe no longer differs (" << k.reason << ")";
    }
}

} // namespace
} // namespace marloven
