// The switches that make a copy take a directory with everything below it: "/S" copies the
// files of every subdirectory too, keeping their places, and "/E" makes the empty ones as
// well (xcopy's meaning; no copy command of the DOS family knows them, so no old command
// line changes). Each is a word of its own or glued to the end of an operand ("NOTES/S",
// "NOTES/S/E"), in either letter case. Portable, so that both hosts and the schedule check
// read a command the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

struct TreeOptions {
    bool subdirectories = false;    // /S
    bool empty_directories = false; // /E
    bool any() const { return subdirectories || empty_directories; }
};

// Takes the tree switches off the words (a copy command's operands), removing the words that
// are only switches, and says which were there.
TreeOptions take_tree_switches(std::vector<std::string>& words);

// For a copy command text ("copy SOURCE TARGET > NUL") that holds a tree switch, the
// Windows interpreter's own command for the same tree: "xcopy SOURCE TARGET /S /I /Y", with
// " /E" when asked, the operands as written (quotes kept) and the redirection after them.
// Nothing for any other text.
std::optional<std::string> xcopy_command_text(std::string_view copy_text);

} // namespace marloven
