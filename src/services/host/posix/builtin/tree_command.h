// A copy of a directory with everything below it ("copy NOTES E:\NOTES /S"): the switch "/S"
// copies the files of every subdirectory too, keeping their places, and "/E" makes the empty
// ones as well (xcopy's meaning; no copy command of the DOS family knows them, so no old
// command line changes). They are read as the copy command's other switches are
// (copy_syntax.h): words of their own or glued to a name, in either letter case. Portable, so
// that the built-in copy, the Windows host and the schedule check read a command the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/copy_syntax.h"

namespace marloven {

struct TreeOptions {
    bool subdirectories = false;    // /S, or /E
    bool empty_directories = false; // /E
    bool any() const { return subdirectories || empty_directories; }
};

// The tree switches among a copy command's arguments.
TreeOptions tree_options(const CopyArguments& args);

// A name as a command word that reads back as that name: in double quotes when it is empty or
// holds a blank, one of the copy command's delimiters, a "/" (which could begin a switch) or
// a redirection's sign, else as it is.
std::string command_word(const std::string& name);

// A copy command text that asks for a tree, read: its one source and its target as named
// (quotes dropped), its tree switches and its redirection.
struct TreeCommand {
    std::string source;
    std::optional<std::string> target; // none: the current directory
    TreeOptions options;
    std::optional<OutputRedirection> output;
};

// The tree a copy command text asks for; nothing for any other text, a join among them.
std::optional<TreeCommand> tree_command_of(std::string_view copy_text);

// For a copy command text ("copy SOURCE TARGET /S > NUL") that asks for a tree, the Windows
// interpreter's own command for the same tree: "xcopy SOURCE TARGET /S /I /Y", with " /E"
// when asked and the redirection after it. Nothing for any other text, a join among them.
std::optional<std::string> xcopy_command_text(std::string_view copy_text);

} // namespace marloven
