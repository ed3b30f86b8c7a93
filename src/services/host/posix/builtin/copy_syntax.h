// The operands of the DOS copy command: "copy [switches] SOURCE [+ SOURCE ...] [TARGET]",
// read from the command's words (their quotes kept). A switch is a "/" followed by letters and
// nothing else, as a word of its own or glued to the end of a name ("..\OUT/V", "A.TXT/A/V");
// a "/" anywhere else ("SUB/S1.TXT") stays a path separator. A word that begins with "/" and
// holds more than one switch-shaped part is a host path ("/tmp/dst") unless every part is a
// known switch. "+" outside quotes joins sources. Quotes group and are dropped; a name's
// trailing blanks are dropped, as DOS drops them.
//
// The switches "/A" (ASCII) and "/B" (binary) apply by the DOS scope rule: one before any
// name applies to the names after it, one after a name applies to that name and to those
// after it, until the next of the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

enum class CopyMode { unset, ascii, binary };

struct CopyName {
    std::string name;
    CopyMode mode = CopyMode::unset;
};

enum class CopySyntaxError {
    none,
    invalid_switch, // subject: the switch, "/X"
    too_many,       // subject: the first operand too many
    missing,        // no source
    syntax          // a "+" with no source on one side, or a target joined by "+"
};

struct CopyArguments {
    std::vector<CopyName> sources;  // more than one: joined by "+"
    std::optional<CopyName> target; // none: the current directory, or for a join its first source
    // The other switches given, once each in the order first given, by their upper-case
    // names: "V", "Y", "-Y", and the tree switches "S" and "E" for the code that copies trees.
    std::vector<std::string> flags;
    CopySyntaxError error = CopySyntaxError::none;
    std::string subject;

    bool has(std::string_view flag) const;
};

CopyArguments parse_copy_arguments(const std::vector<std::string>& raw_words);

// "S" and "E": a directory with everything below it.
bool is_tree_switch(std::string_view flag);

} // namespace marloven
