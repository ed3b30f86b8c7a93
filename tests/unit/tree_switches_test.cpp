// The tree switches read off a copy command's words, and the xcopy command that stands for
// such a copy on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/host/common/tree_switches.h"

namespace marloven {
namespace {

TEST(TreeSwitches, AloneOrGluedInEitherCase) {
    const struct {
        std::vector<std::string> words, operands;
        bool subdirectories, empty;
    } cases[] = {
        {{"NOTES", "E:\\NOTES"}, {"NOTES", "E:\\NOTES"}, false, false},
        {{"NOTES", "E:\\NOTES", "/S"}, {"NOTES", "E:\\NOTES"}, true, false},
        {{"/s", "NOTES", "E:\\NOTES"}, {"NOTES", "E:\\NOTES"}, true, false},
        {{"NOTES/S", "E:\\NOTES"}, {"NOTES", "E:\\NOTES"}, true, false},
        {{"NOTES", "E:\\NOTES/e"}, {"NOTES", "E:\\NOTES"}, true, true},
        {{"NOTES/S/E", "E:\\NOTES"}, {"NOTES", "E:\\NOTES"}, true, true},
        {{"NOTES", "/E", "/S", "X"}, {"NOTES", "X"}, true, true},
        // A "/" that begins more than one letter, or a path part, stays where it is.
        {{"SUB/S1.TXT", "OUT"}, {"SUB/S1.TXT", "OUT"}, false, false},
        {{"A/SE", "OUT/Y"}, {"A/SE", "OUT/Y"}, false, false},
        {{"A\\S", "B"}, {"A\\S", "B"}, false, false},
        // An empty operand stays one.
        {{"", "X", "/S"}, {"", "X"}, true, false},
        {{"", "X"}, {"", "X"}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        const TreeOptions options = take_tree_switches(words);
        EXPECT_EQ(words, c.operands) << c.words[0];
        EXPECT_EQ(options.subdirectories, c.subdirectories) << c.words[0];
        EXPECT_EQ(options.empty_directories, c.empty) << c.words[0];
    }
}

TEST(TreeSwitches, XcopyCommandKeepsTheOperandsAsWritten) {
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
        {"xcopy A B /S > NUL", ""},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> xcopy = xcopy_command_text(c.copy);
        EXPECT_EQ(xcopy.value_or(""), c.xcopy) << c.copy;
    }
}

} // namespace
} // namespace marloven
