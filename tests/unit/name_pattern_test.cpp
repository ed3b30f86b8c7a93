// DOS wildcard patterns against host file names.
#include <gtest/gtest.h>

#include "services/host/posix/builtin/name_pattern.h"

namespace marloven {
namespace {

TEST(NamePattern, MatchesLikeDos) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.TXT", "notes.txt", true},
        {"*.txt", "A.TxT", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"?.dat", "m.dat", true},
        {"?.dat", "mm.dat", false},
        {"?.dat", ".dat", false},
        {"MONTH.?A?", "month.dat", true},
        {"*", "anything.at.all", true},
        {"*", ".hidden", true},
        {"*.*", "README", true}, // as on DOS: *.* takes names without an extension
        {"*.*", "a.b", true},
        {"MONTH.*", "MONTH", true},
        {"MONTH.*", "month.dat", true},
        {"MONTH.*", "MONTHS", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYYcZ", false},
        {"a*b*c", "abbbc", true},
        {"**x", "abx", true},
        {"l*g", "log.txt", false},
        {"*.t?t", "x.tXt", true},
        {"*", "*x", true}, // a star in the name is a character like any other
        {"a*", "a*", true},
        // Letters beyond ASCII: "?" is one character, the code page 437 letters fold.
        {"B?RO.TXT", "B\xc3\x9cRO.TXT", true},
        {"B??RO.TXT", "B\xc3\x9cRO.TXT", false},
        {"*\xc3\xbc*", "B\xc3\x9cRO.TXT", true}, // ü for Ü
        {"B\x9a*", "B\xc3\x9cRO.TXT", true},     // code page 437
        {"b\x81ro.*", "B\xc3\x9cRO.TXT", true},
        {"B\x9a*", "B\x9aRO.TXT", true},      // a name that is not UTF-8 either
        {"?RO.TXT", "\x9aRO.TXT", true},      // one byte that is no character
        {"B\xc3\xa1*", "B\xc3\x81RO", false}, // á has no partner in code page 437
        {"B\xdc*", "B\xc3\x9cRO.TXT", false}, // 0xDC is not Ü in code page 437
    };
    for (const Case& k : cases)
        EXPECT_EQ(matches_pattern(k.pattern, k.name), k.match) << k.pattern << " vs " << k.name;
}

// The DOS rules beyond plain wildcards: a trailing "?" of a part may match nothing, "*." is
// "no extension".
TEST(NamePattern, DosPartRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"A?.TXT", "A.TXT", true},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "ABC.TXT", false},
        {"FILE????.DAT", "FILE1.DAT", true},
        {"FILE????.DAT", "FILE.DAT", true},
        {"FILE????.DAT", "FILE12345.DAT", false},
        {"????????.???", "A.TXT", true},
        {"????????.???", "NOEXT", true},
        {"????????.???", "LONGNAME.DAT", true},
        {"????????.???", "TOOLONGNAME.DAT", false},
        {"????????.???", "A.TEXT", false},
        {"A.T??", "A.T", true},
        {"A.T??", "A.TXT", true},
        {"A?C.TXT", "AC.TXT", false}, // not at the end of its part
        {"?.TXT", ".TXT", false},     // the first "?" of a part takes a character
        {"*.", "NOEXT", true},
        {"*.", "A.TXT", false},
        {"A*.", "ALPHA", true},
        {"A*.", "BETA", false},
        {"A*.", "ALPHA.TXT", false},
        {"*.???", "A.LONG", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(matches_pattern(k.pattern, k.name), k.match) << k.pattern << " vs " << k.name;
}

// A target pattern makes each copy's name from its source's: in the name part and in the
// extension part, a "?" takes the source's character at its place (none when the source's part
// is shorter), a "*" the rest of the source's part, any other character stays.
TEST(NamePattern, TargetNamesMadeFromTheSourceName) {
    struct Case {
        std::string_view pattern, source, made;
    } cases[] = {
        {"*.BAK", "A.TXT", "A.BAK"},
        {"*.bak", "archive.tar.gz", "archive.tar.bak"},
        {"X.*", "A.TXT", "X.TXT"},
        {"X.*", "NOEXT", "X"},
        {"*", "A.TXT", "A.TXT"},
        {"*.*", "A.TXT", "A.TXT"},
        {"*.*", "NOEXT", "NOEXT"},
        {"??X.*", "ABCD.TXT", "ABX.TXT"},
        {"NEW?.T?T", "A.DAT", "NEW.TAT"},
        {"A*.TXT", "BETA.DAT", "AETA.TXT"},
        {"*.", "A.TXT", "A"},
        {"?", "a.txt", "a"},
        {"*.B?K", "FILE.C", "FILE.BK"},
        {"?X.*", "\xc3\x9c.TXT", "\xc3\x9cX.TXT"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(name_from_pattern(k.pattern, k.source), k.made)
            << k.pattern << " from " << k.source;
}

TEST(NamePattern, WildcardsAreStarAndQuestionMark) {
    EXPECT_TRUE(has_wildcard("D:\\SAVE\\*.DAT"));
    EXPECT_TRUE(has_wildcard("file?.txt"));
    EXPECT_FALSE(has_wildcard("C:\\LEDGER\\MONTH.DAT"));
    EXPECT_FALSE(has_wildcard("[abc]{x}"));
}

} // namespace
} // namespace marloven
