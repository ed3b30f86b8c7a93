// Reading the tree switches off a copy command's words.
#include "services/host/common/tree_switches.h"

#include "services/text/ascii.h"

namespace marloven {

namespace {

// Takes one tree switch ("/S" or "/E", either case) off the end of word, into options.
bool take_one(std::string& word, TreeOptions& options) {
    if (word.size() < 2 || word[word.size() - 2] != '/') return false;
    const char letter = ascii_upper(word.back());
    if (letter == 'S') {
        options.subdirectories = true;
    } else if (letter == 'E') {
        options.empty_directories = true;
    } else {
        return false;
    }
    word.resize(word.size() - 2);
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

TreeOptions take_tree_switches(std::vector<std::string>& words) {
    TreeOptions options;
    std::vector<std::string> kept;
    for (std::string& word : words) {
        bool taken = false;
        while (take_one(word, options))
            taken = true;
        // A word that was only switches goes; an empty operand ("") stays one.
        if (!taken || !word.empty()) kept.push_back(std::move(word));
    }
    words = std::move(kept);
    // /E copies a tree too: xcopy's /E implies /S.
    if (options.empty_directories) options.subdirectories = true;
    return options;
}

std::optional<std::string> xcopy_command_text(std::string_view copy_text) {
    std::size_t at = 0;
    while (at < copy_text.size() && is_blank(copy_text[at]))
        ++at;
    if (copy_text.size() < at + 5 || !same_ignoring_case(copy_text.substr(at, 4), "copy") ||
        !is_blank(copy_text[at + 4]))
        return std::nullopt;
    at += 4;
    // The words up to a redirection, as written: quotes kept, blanks inside them too.
    std::vector<std::string> words;
    bool quoted = false;
    for (; at < copy_text.size(); ++at) {
        const char c = copy_text[at];
        if (!quoted && (c == '>' || c == '<' || c == '|')) break;
        if (!quoted && is_blank(c)) {
            if (!words.empty() && !words.back().empty()) words.emplace_back();
            continue;
        }
        if (words.empty()) words.emplace_back();
        if (c == '"') quoted = !quoted;
        words.back() += c;
    }
    if (!words.empty() && words.back().empty()) words.pop_back();
    const TreeOptions options = take_tree_switches(words);
    if (!options.any()) return std::nullopt;
    std::string text = "xcopy";
    for (const std::string& word : words)
        text.append(" ").append(word);
    text += " /S /I /Y";
    if (options.empty_directories) text += " /E";
    if (at < copy_text.size()) text.append(" ").append(copy_text.substr(at));
    return text;
}

} // namespace marloven
