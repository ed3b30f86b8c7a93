// DOS path syntax and the ASCII case rule, as every host reads them.
#include <gtest/gtest.h>

#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {
namespace {

// Bytes just outside the letter ranges catch a bound that is one too wide: "{" follows "z" and
// would turn into "[". Names of different length are unequal even when one begins the other, as
// with copy and cop.
TEST(AsciiCase, OnlyAsciiLettersHaveCase) {
    EXPECT_EQ(ascii_upper('a'), 'A');
    EXPECT_EQ(ascii_upper('z'), 'Z');
    EXPECT_EQ(ascii_upper('A'), 'A');
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_upper('@'), '@'); // the bytes next to the letters
    EXPECT_EQ(ascii_upper('{'), '{');
    EXPECT_EQ(ascii_lower('['), '[');
    EXPECT_EQ(ascii_upper('\x82'), '\x82'); // code page 437 letters keep their case
    EXPECT_TRUE(same_ignoring_case("MARLOVEN.CFG", "marloven.cfg"));
    EXPECT_TRUE(same_ignoring_case("", ""));
    EXPECT_FALSE(same_ignoring_case("copy", "cop"));
    EXPECT_FALSE(same_ignoring_case("\x82", "\x90")); // é and É are different names
}

// Letters of either case count from 0 for A to 25 for Z, and -1 means no drive. A prefix is
// exactly one letter and a colon at the very start, so its length is 2 or 0.
TEST(DosPath, DrivePrefix) {
    EXPECT_EQ(drive_index('A'), 0);
    EXPECT_EQ(drive_index('d'), 3);
    EXPECT_EQ(drive_index('Z'), 25);
    EXPECT_EQ(drive_index('1'), -1);
    EXPECT_EQ(drive_index('['), -1);
    const std::pair<const char*, std::size_t> prefixes[] = {
        {"D:\\SAVE", 2}, {"d:", 2}, {"1:x", 0}, {"D", 0}, {"", 0}, {"\\D:", 0}, {"DD:", 0},
    };
    for (const auto& [path, length] : prefixes)
        EXPECT_EQ(drive_prefix_length(path), length) << path;
}

// The result is the offset just past the last separator, or past the drive prefix when no
// separator follows it. A path ending in a separator gives its own length, so "sub\" gives 4 and
// the last component is empty.
TEST(DosPath, LastComponent) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"a.txt", 0},
        {"D:a.txt", 2},
        {"D:\\SAVE\\*.DAT", 8},
        {"src/notes/n?", 10},
        {"sub\\", 4},
        {"\\", 1},
        {"", 0},
        {"1:x", 0},
        {"a/b\\c.dat", 4},
    };
    for (const auto& [path, at] : cases)
        EXPECT_EQ(last_component_at(path), at) << path;
}

TEST(DosPath, ComponentsNeverClimbAboveTheRoot) {
    using Parts = std::vector<std::string>;
    // Parts are added to a list that may already hold a directory. ".." removes the last part and
    // does nothing on an empty list: from home, "..\..\..\x" drops home, passes over two more and
    // adds x. "." and the empty parts between doubled separators are skipped.
    struct Case {
        Parts start;
        const char* path;
        Parts parts;
    } cases[] = {
        {{}, "SAVE\\MONTH.DAT", {"SAVE", "MONTH.DAT"}},
        {{}, "a/b\\c", {"a", "b", "c"}},
        {{"home", "ann"}, "..\\x", {"home", "x"}},
        {{"home"}, "..\\..\\..\\x", {"x"}},
        {{}, ".\\a\\.\\\\b\\", {"a", "b"}},
        {{"a"}, "", {"a"}},
        {{}, "..", {}},
    };
    // The reference is not const because append_components changes the row's start list in place,
    // and that list is then compared.
    for (Case& k : cases) {
        append_components(k.path, k.start);
        EXPECT_EQ(k.start, k.parts) << k.path;
    }
}

} // namespace
} // namespace marloven
