// The tree switches of a copy command, and the xcopy command that stands for such a copy.
#include "services/host/posix/builtin/tree_command.h"

#include <vector>

#include "services/host/posix/builtin/command_text.h"
#include "services/text/ascii.h"

namespace marloven {

// Recognises a copy command that asks for a whole tree and rewrites it as xcopy text.
// tree_command_of parses the text and yields source, target, options and redirection, or nothing
// when the command does not qualify; xcopy_command_text builds its line from that result alone.
TreeOptions tree_options(const CopyArguments& args) {
    // /E copies a tree too: xcopy's /E implies /S.
    const bool empty = args.has("E");
    return {empty || args.has("S"), empty};
}

// An empty name is quoted too, since it would otherwise vanish from the command line.
std::string command_word(const std::string& name) {
    if (!name.empty() && name.find_first_of(" \t,;=+/<>|") == std::string::npos) return name;
    return "\"" + name + "\"";
}

std::optional<TreeCommand> tree_command_of(std::string_view copy_text) {
    CommandText line = parse_command_text(copy_text);
    if (line.error != CommandTextError::none || line.raw_words.empty() ||
        !same_ignoring_case(line.raw_words[0], "copy"))
        return std::nullopt;
    const CopyArguments args = parse_copy_arguments(
        std::vector<std::string>(line.raw_words.begin() + 1, line.raw_words.end()));
    const TreeOptions tree = tree_options(args);
    // xcopy takes a single source, so a copy that names several has no equivalent here.
    if (!tree.any() || args.error != CopySyntaxError::none || args.sources.size() != 1)
        return std::nullopt;
    TreeCommand command{args.sources.front().name, std::nullopt, tree, std::move(line.output)};
    if (args.target) command.target = args.target->name;
    return command;
}

std::optional<std::string> xcopy_command_text(std::string_view copy_text) {
    const std::optional<TreeCommand> tree = tree_command_of(copy_text);
    if (!tree) return std::nullopt;
    std::string text = "xcopy " + command_word(tree->source);
    if (tree->target) text.append(" ").append(command_word(*tree->target));
    // /I takes a missing target for a directory and /Y overwrites without asking. "copy A B /E"
    // becomes "xcopy A B /S /I /Y /E".
    text += " /S /I /Y";
    if (tree->options.empty_directories) text += " /E";
    if (tree->output)
        text.append(tree->output->append ? " >> " : " > ")
            .append(command_word(tree->output->target));
    return text;
}

} // namespace marloven
