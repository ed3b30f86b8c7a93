// Reading a command text: words, quotes, tabs, redirection forms, refused operators.
#include <gtest/gtest.h>

#include "services/host/posix/builtin/command_text.h"

namespace marloven {
namespace {

using Words = std::vector<std::string>;
constexpr auto kNone = CommandTextError::none;

// Runs of blanks and tabs part words, while quotes only group: copy "a"b"c d" e gives "abc d" as
// one word, because its quoted and bare stretches touch. A redirection may stand anywhere and is
// lifted out together with its target, so copy > NUL a b still has the words copy, a and b. Of two
// redirections the last one counts.
TEST(CommandText, SplitsWordsAndRedirection) {
    struct Case {
        std::string text;
        // An empty pair of quotes makes an empty word, but a wide gap makes none: copy "" b has
        // three words, copy with two blanks before b has two.
        Words words;
        const char* redirect; // nullptr: none
        bool append;
    } cases[] = {
        {"copy a b", {"copy", "a", "b"}, nullptr, false},
        {"  copy   a  b  ", {"copy", "a", "b"}, nullptr, false},
        {"copy\ta\t\tb", {"copy", "a", "b"}, nullptr, false},
        {"copy \"my file.txt\" b", {"copy", "my file.txt", "b"}, nullptr, false},
        {"copy \"a\"b\"c d\" e", {"copy", "abc d", "e"}, nullptr, false},
        {"copy \"tab\there\" x", {"copy", "tab\there", "x"}, nullptr, false},
        {"copy \"\" b", {"copy", "", "b"}, nullptr, false},
        {"copy \"a > b\" \"c|d\" \"<e\"", {"copy", "a > b", "c|d", "<e"}, nullptr, false},
        {"COPY A:\\X C:/Y", {"COPY", "A:\\X", "C:/Y"}, nullptr, false},
        {"copy a b > NUL", {"copy", "a", "b"}, "NUL", false},
        {"copy a b >NUL", {"copy", "a", "b"}, "NUL", false},
        {"copy a b> NUL", {"copy", "a", "b"}, "NUL", false},
        {"copy a b>NUL", {"copy", "a", "b"}, "NUL", false},
        {"copy a b\t>\tnul:", {"copy", "a", "b"}, "nul:", false},
        {"copy a b >> log.txt", {"copy", "a", "b"}, "log.txt", true},
        {"copy a b>>log.txt", {"copy", "a", "b"}, "log.txt", true},
        {"copy a b > \"my log\"", {"copy", "a", "b"}, "my log", false},
        {"copy > NUL a b", {"copy", "a", "b"}, "NUL", false},
        {"copy a b > first > second", {"copy", "a", "b"}, "second", false},
        {"copy  b > NUL", {"copy", "b"}, "NUL", false}, // an empty source field
        {"   ", {}, nullptr, false},
        {"", {}, nullptr, false},
    };
    for (const Case& k : cases) {
        // Several checks share one loop body, so the trace names the text in whichever of them
        // fails.
        SCOPED_TRACE(k.text);
        CommandText line = parse_command_text(k.text);
        EXPECT_EQ(line.error, kNone);
        EXPECT_EQ(line.words, k.words);
        // This must be an ASSERT: the lines below read through the optional, which is undefined
        // when it holds nothing. A mismatch therefore ends the whole test and the later rows do
        // not run.
        ASSERT_EQ(line.output.has_value(), k.redirect != nullptr);
        // Rows without a redirection leave their append value unchecked.
        if (k.redirect) {
            EXPECT_EQ(line.output->target, k.redirect);
            EXPECT_EQ(line.output->append, k.append);
        }
    }
}

// "," ";" and "=" part words as blanks do, outside quotes only; the quotes stay in the raw
// form of a word.
TEST(CommandText, DosDelimitersAndRawWords) {
    // The two lists run in parallel, one raw word for each plain word. For "A.TXT "+B the plain
    // word is A.TXT +B: the quoted blank does not split it and "+" is no delimiter. The raw form
    // keeps the quotes, which is how a later reader can tell a quoted "+" or "/" from a bare one.
    struct Case {
        std::string text;
        Words words, raw;
    } cases[] = {
        {"copy A.TXT, ..\\OUT", {"copy", "A.TXT", "..\\OUT"}, {"copy", "A.TXT", "..\\OUT"}},
        {"copy A.TXT;B", {"copy", "A.TXT", "B"}, {"copy", "A.TXT", "B"}},
        {"copy=A.TXT==B", {"copy", "A.TXT", "B"}, {"copy", "A.TXT", "B"}},
        {"copy \"a,b;c=d\" e", {"copy", "a,b;c=d", "e"}, {"copy", "\"a,b;c=d\"", "e"}},
        {"copy \"A.TXT \"+B x", {"copy", "A.TXT +B", "x"}, {"copy", "\"A.TXT \"+B", "x"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        CommandText line = parse_command_text(k.text);
        EXPECT_EQ(line.error, kNone);
        EXPECT_EQ(line.words, k.words);
        EXPECT_EQ(line.raw_words, k.raw);
    }
}

// When a line has two faults, the one met first from the left is reported. In "> | c" the ">" has
// found no target when the "|" comes, so the target is what is missing; in "> NUL | x" the target
// is complete and the pipe is refused. In ">>> c" the first two signs are the append operator, and
// the third stands where its target should be.
TEST(CommandText, RefusesPipesInputAndMissingTargets) {
    struct Case {
        std::string text;
        CommandTextError error;
    } cases[] = {
        {"copy a b | more", CommandTextError::pipe},
        {"copy a|b c", CommandTextError::pipe},
        {"copy a b > NUL | x", CommandTextError::pipe},
        {"copy < a b", CommandTextError::input_redirection},
        {"copy a b<c", CommandTextError::input_redirection},
        {"copy a b >", CommandTextError::missing_redirection_target},
        {"copy a b >>   ", CommandTextError::missing_redirection_target},
        {"copy a b > > c", CommandTextError::missing_redirection_target},
        {"copy a b >>> c", CommandTextError::missing_redirection_target},
        {"copy a b > | c", CommandTextError::missing_redirection_target},
    };
    for (const Case& k : cases)
        EXPECT_EQ(parse_command_text(k.text).error, k.error) << k.text;
}

// A quote left open would swallow the rest of the line, redirection included, into one word.
TEST(CommandText, RefusesUnbalancedQuotes) {
    // An odd number of quotes leaves one open, wherever it falls: in a word, in a redirection
    // target, or as the whole text. The text a"b"c" has three, so the pair around b closes and the
    // last one stays open.
    for (const char* text : {
             "copy \"unterminated word",
             "copy a.txt \"b.txt > NUL",
             "copy \"a\" \"b",
             "copy a\"b\"c\" d",
             "copy a b > \"log",
             "\"",
         })
        EXPECT_EQ(parse_command_text(text).error, CommandTextError::unbalanced_quotes) << text;
}

// The one split here that blanks do not make is at ";", which parts `id` from ls&&echo. "&&" is no
// operator and stays inside its word, and "$HOME", "*" and "~" come through unexpanded.
TEST(CommandText, ShellSyntaxStaysInsideWords) {
    // Nothing but blanks, tabs, the DOS delimiters, quotes and the three operators means
    // anything here.
    CommandText line = parse_command_text("copy $(rm -rf x) `id`;ls&&echo $HOME * ~");
    EXPECT_EQ(line.error, kNone);
    // The parentheses around the braced list are needed: the preprocessor does not see braces as
    // grouping and would take the commas as parting macro arguments.
    EXPECT_EQ(line.words,
              (Words{"copy", "$(rm", "-rf", "x)", "`id`", "ls&&echo", "$HOME", "*", "~"}));
}

// The match is on the whole text, in either letter case, with at most one colon after it. It is
// narrower than dos_device_name, which also finds the device in NUL.TXT and D:NUL; here an
// extension or a drive makes the name an ordinary one.
TEST(CommandText, NullDeviceNames) {
    for (const char* yes : {"NUL", "nul", "Nul", "NUL:", "nul:"})
        EXPECT_TRUE(names_null_device(yes)) << yes;
    for (const char* no : {"", "NU", "NULL", "NUL.TXT", "C:NUL", "NUL::", "xNUL"})
        EXPECT_FALSE(names_null_device(no)) << no;
}

// The DOS device names in any form a DOS user might write them; empty for every other name.
TEST(CommandText, DosDeviceNames) {
    struct Case {
        const char* operand;
        const char* device;
    } cases[] = {
        {"CON", "CON"},
        {"con", "CON"},
        {"Con:", "CON"},
        {"CON.TXT", "CON"},
        {"con.", "CON"},
        {"..\\dst\\con.txt", "CON"},
        {"C:CON", "CON"},
        {"D:\\SAVE/Con.Dat", "CON"},
        {"AUX", "AUX"},
        {"aux.c", "AUX"},
        {"AUX:", "AUX"},
        {"PRN", "PRN"},
        {"prn.log", "PRN"},
        {"COM1", "COM1"},
        {"com2:", "COM2"},
        {"COM3.X", "COM3"},
        {"com4", "COM4"},
        {"LPT1", "LPT1"},
        {"lpt2:", "LPT2"},
        {"LPT3.DOC", "LPT3"},
        {"NUL.TXT", "NUL"},
        {"dst\\nul", "NUL"},
        {"NUL:", "NUL"},
        {"lpt3:", "LPT3"},
        {"", ""},
        {"CONX", ""},
        {"CONSOLE.TXT", ""},
        {"COM0", ""},
        {"COM5", ""},
        {"LPT4", ""},
        {"LPT", ""},
        {"COM", ""},
        {"ACON", ""},
        {"CON\\x.txt", ""},
        {"con.txt\\", ""},
        {"a.con", ""},
        {"CON::", ""},
        {"C:", ""},
        {"x CON", ""},
        {"D:NUL", "NUL"},
        {"c:/tmp/Con.Log", "CON"},
        {"1:NUL", ""}, // a drive is a letter: "1:NUL" is a name, no device
        {"?:CON", ""},
    };
    // The result is in upper case however the operand was typed, so the table spells its devices
    // that way.
    for (const Case& k : cases)
        EXPECT_EQ(dos_device_name(k.operand), k.device) << k.operand;
}

} // namespace
} // namespace marloven
