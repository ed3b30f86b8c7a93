// Names beyond ASCII in the copy command: code page 437 DOS names and UTF-8 host files, and
// names in messages, shown in their UTF-8 form and unable to act on the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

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
        {"copy ..\\src\\a.txt+..\\src\\\x9a.txt ..\\dst", "File not found - ..\\src\\\xc3\x9c.txt"},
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
