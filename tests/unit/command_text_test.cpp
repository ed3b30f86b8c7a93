// Reading a command line: words, quotes, tabs, redirection forms, refused operators.
#include <gtest/gtest.h>

#include "services/host/common/command_text.h"

namespace marloven {
namespace {

using Words = std::vector<std::string>;
constexpr auto kNone = CommandLineError::none;

TEST(CommandLine, SplitsWordsAndRedirection) {
    struct Case {
        std::string text;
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
        {"copy \"unterminated word", {"copy", "unterminated word"}, nullptr, false},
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
        SCOPED_TRACE(k.text);
        CommandLine line = parse_command_line(k.text);
        EXPECT_EQ(line.error, kNone);
        EXPECT_EQ(line.words, k.words);
        ASSERT_EQ(line.output.has_value(), k.redirect != nullptr);
        if (k.redirect) {
            EXPECT_EQ(line.output->target, k.redirect);
            EXPECT_EQ(line.output->append, k.append);
        }
    }
}

TEST(CommandLine, RefusesPipesInputAndMissingTargets) {
    struct Case {
        std::string text;
        CommandLineError error;
    } cases[] = {
        {"copy a b | more", CommandLineError::pipe},
        {"copy a|b c", CommandLineError::pipe},
        {"copy a b > NUL | x", CommandLineError::pipe},
        {"copy < a b", CommandLineError::input_redirection},
        {"copy a b<c", CommandLineError::input_redirection},
        {"copy a b >", CommandLineError::missing_redirection_target},
        {"copy a b >>   ", CommandLineError::missing_redirection_target},
        {"copy a b > > c", CommandLineError::missing_redirection_target},
        {"copy a b >>> c", CommandLineError::missing_redirection_target},
        {"copy a b > | c", CommandLineError::missing_redirection_target},
    };
    for (const Case& k : cases)
        EXPECT_EQ(parse_command_line(k.text).error, k.error) << k.text;
}

TEST(CommandLine, ShellSyntaxStaysInsideWords) {
    // Nothing but blanks, tabs, quotes and the three operators means anything here.
    CommandLine line = parse_command_line("copy $(rm -rf x) `id`;ls&&echo $HOME * ~");
    EXPECT_EQ(line.error, kNone);
    EXPECT_EQ(line.words, (Words{"copy", "$(rm", "-rf", "x)", "`id`;ls&&echo", "$HOME", "*", "~"}));
}

TEST(CommandLine, NullDeviceNames) {
    for (const char* yes : {"NUL", "nul", "Nul", "NUL:", "nul:"})
        EXPECT_TRUE(names_null_device(yes)) << yes;
    for (const char* no : {"", "NU", "NULL", "NUL.TXT", "C:NUL", "NUL::", "xNUL"})
        EXPECT_FALSE(names_null_device(no)) << no;
}

} // namespace
} // namespace marloven
