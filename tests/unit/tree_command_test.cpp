// The tree switches read off a copy command's words by the copy's switch rules, and the
// xcopy command that stands for such a copy on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/host/posix/builtin/tree_command.h"

namespace marloven {
namespace {

// A switch counts wherever it stands: before, between or after the names, or glued to one, even
// behind a closing quote. /E alone also turns on subdirectories, as "E:\NOTES/e" shows, while /V
// is taken off the name and sets neither option. In "SUB/S1.TXT" more text follows the letter, so
// the slash belongs to the path.
TEST(TreeCommand, SwitchesAloneOrGluedInEitherCase) {
    const struct {
        std::vector<std::string> words;
        const char *source, *target;
        bool subdirectories, empty;
    } cases[] = {
        {{"NOTES", "E:\\NOTES"}, "NOTES", "E:\\NOTES", false, false},
        {{"NOTES", "E:\\NOTES", "/S"}, "NOTES", "E:\\NOTES", true, false},
        {{"/s", "NOTES", "E:\\NOTES"}, "NOTES", "E:\\NOTES", true, false},
        {{"NOTES/S", "E:\\NOTES"}, "NOTES", "E:\\NOTES", true, false},
        {{"NOTES", "E:\\NOTES/e"}, "NOTES", "E:\\NOTES", true, true},
        {{"NOTES/S/E", "E:\\NOTES"}, "NOTES", "E:\\NOTES", true, true},
        {{"NOTES", "/E", "/S", "X"}, "NOTES", "X", true, true},
        {{"\"MY NOTES\"/S", "X/V"}, "MY NOTES", "X", true, false},
        // A "/" that begins a path part stays where it is.
        {{"SUB/S1.TXT", "OUT"}, "SUB/S1.TXT", "OUT", false, false},
        {{"A\\S", "B"}, "A\\S", "B", false, false},
        {{"\"a /S b\"", "c"}, "a /S b", "c", false, false},
        {{"\"\"", "X", "/S"}, "", "X", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const CopyArguments args = parse_copy_arguments(c.words);
        // These are assertions because the checks below take the first source and dereference the
        // target, which need a parse that gave both.
        ASSERT_EQ(args.error, CopySyntaxError::none);
        ASSERT_EQ(args.sources.size(), 1u);
        EXPECT_EQ(args.sources.front().name, c.source);
        ASSERT_TRUE(args.target.has_value());
        EXPECT_EQ(args.target->name, c.target);
        const TreeOptions options = tree_options(args);
        EXPECT_EQ(options.subdirectories, c.subdirectories);
        EXPECT_EQ(options.empty_directories, c.empty);
    }
}

// A name must come back as one word when the command is parsed again. Bare, A/S would be read as
// the name A with the switch /S, a space would split the name in two, and an empty name would
// vanish.
TEST(TreeCommand, CommandWordsAreQuotedWhereTheyMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"NOTES", "NOTES"},
        {"MY NOTES", "\"MY NOTES\""},
        {"", "\"\""},
        {"A,B", "\"A,B\""},
        {"R&D", "R&D"}, // cmd.exe's characters are quoted later
        {"E:\\A\\B", "E:\\A\\B"},
        {"A/S", "\"A/S\""},
        {"a>b", "\"a>b\""},
    };
    for (const auto& [name, word] : cases)
        EXPECT_EQ(command_word(name), word) << name;
}

// The command is rebuilt, not patched: source, target if there is one, then /S /I /Y, then /E if
// it was asked for, and last the redirection as it stood. So "E:\MY NOTES"/s gets its switch set
// apart, and a double space between the names becomes one. Text that is not a copy command, or a
// copy without a tree switch, gives no xcopy command.
TEST(TreeCommand, XcopyCommandForATreeOnly) {
    const struct {
        const char* copy;
        const char* xcopy; // empty: no tree copy
    } cases[] = {
        {"copy NOTES E:\\NOTES > NUL", ""},
        {"copy A.TXT B.TXT /Y > NUL", ""},
        {"copy NOTES E:\\NOTES /S > NUL", "xcopy NOTES E:\\NOTES /S /I /Y > NUL"},
        {"copy NOTES/S E:\\NOTES > NUL", "xcopy NOTES E:\\NOTES /S /I /Y > NUL"},
        {"copy NOTES\\*.TXT E:\\N /E > NUL", "xcopy NOTES\\*.TXT E:\\N /S /I /Y /E > NUL"},
        {"copy \"MY NOTES\"  \"E:\\MY NOTES\"/s > NUL",
         "xcopy \"MY NOTES\" \"E:\\MY NOTES\" /S /I /Y > NUL"},
        {"COPY \"a /S b\" c > NUL", ""}, // inside quotes: a name
        {"copy NOTES E:\\NOTES /S", "xcopy NOTES E:\\NOTES /S /I /Y"},
        {"copy NOTES /S", "xcopy NOTES /S /I /Y"},
        {"copy NOTES E:\\NOTES /S >> LOG.TXT", "xcopy NOTES E:\\NOTES /S /I /Y >> LOG.TXT"},
        {"copy A+B E:\\N /S > NUL", ""},  // a join makes no tree
        {"copy A E:\\N /S /Q > NUL", ""}, // an invalid switch: the copy refuses it
        {"xcopy A B /S > NUL", ""},
    };
    for (const auto& c : cases) {
        // No result means that the copy is not to be replaced; value_or turns it into the empty
        // string that the table uses for those rows.
        const std::optional<std::string> xcopy = xcopy_command_text(c.copy);
        EXPECT_EQ(xcopy.value_or(""), c.xcopy) << c.copy;
    }
}

} // namespace
} // namespace marloven
