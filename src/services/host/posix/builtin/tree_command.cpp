// The tree switches of a copy command, and the xcopy command that stands for such a copy.
#include "services/host/posix/builtin/tree_command.h"

#include <vector>

#include "services/host/posix/builtin/command_text.h"
#include "services/text/ascii.h"

namespace marloven {

TreeOptions tree_options(const CopyArguments& args) {
    // /E copies a tree too: xcopy's /E implies /S.
    const bool empty = args.has("E");
    return {empty || args.has("S"), empty};
}

std::string command_word(const std::string& name) {
    if (!name.empty() && name.find_first_of(" \t,;=+/<>|") == std::string::npos) return name;
    return "\"" + name + "\"";
}

std::optional<std::string> xcopy_command_text(std::string_view copy_text) {
    const CommandText line = parse_command_text(copy_text);
    if (line.error != CommandTextError::none || line.raw_words.empty() ||
        !same_ignoring_case(line.raw_words[0], "copy"))
        return std::nullopt;
    const CopyArguments args = parse_copy_arguments(
        std::vector<std::string>(line.raw_words.begin() + 1, line.raw_words.end()));
    const TreeOptions tree = tree_options(args);
    if (!tree.any() || args.error != CopySyntaxError::none || args.sources.size() != 1)
        return std::nullopt;
    std::string text = "xcopy " + command_word(args.sources.front().name);
    if (args.target) text.append(" ").append(command_word(args.target->name));
    text += " /S /I /Y";
    if (tree.empty_directories) text += " /E";
    if (line.output)
        text.append(line.output->append ? " >> " : " > ").append(command_word(line.output->target));
    return text;
}

} // namespace marloven
