// The interpreter's switches and command text, and the command's environment block.
#include "services/host/win32/interpreter_line.h"

#include <vector>

#include "services/host/posix/builtin/tree_command.h"
#include "services/text/ascii.h"

namespace marloven {

namespace {

// "^&()": literal between quotes, and only there without a caret.
bool quoted_alone(char c) {
    return c == '^' || c == '&' || c == '(' || c == ')';
}

bool same_name_ignoring_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y) return false;
    }
    return true;
}

// Names compared as the system sorts its environment: upper case, code unit by code unit.
bool name_before(std::u16string_view a, std::u16string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The name of a NAME=VALUE string; a leading "=" (the drives' "=C:" entries) is part of it.
std::u16string_view name_of(std::u16string_view entry) {
    std::size_t eq = entry.find(u'=', 1);
    return entry.substr(0, eq == std::u16string_view::npos ? entry.size() : eq);
}

} // namespace

std::string cmd_exe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    bool in_quotes = false; // as cmd.exe sees the user's quotes
    for (char c : text) {
        if (c == '"') {
            in_quotes = !in_quotes;
            out += c;
        } else if (c == '%') {
            // Outside quotes: a pair around it; inside: the quotes closed before it and
            // opened again after it. The same three characters.
            out += "\"%\"";
        } else if (!in_quotes && quoted_alone(c)) {
            out += '"';
            out += c;
            out += '"';
        } else {
            out += c;
        }
    }
    return out;
}

bool named_command_com(std::string_view program) {
    std::size_t slash = program.find_last_of("\\/:");
    std::string_view file = slash == std::string_view::npos ? program : program.substr(slash + 1);
    constexpr std::string_view kName = "COMMAND.COM";
    if (file.size() != kName.size()) return false;
    for (std::size_t i = 0; i < file.size(); ++i)
        if (ascii_upper(file[i]) != kName[i]) return false;
    return true;
}

std::string interpreter_arguments(std::string_view program, std::string_view text) {
    if (named_command_com(program)) return "/C " + std::string(text);
    // cmd.exe's copy knows no tree: its xcopy copies one, with the same switches meaning
    // the same.
    const std::optional<std::string> tree = xcopy_command_text(text);
    return "/V:OFF /C " + cmd_exe_text(tree ? *tree : text);
}

std::u16string command_environment(std::u16string_view block) {
    constexpr std::u16string_view kOverwrite = u"COPYCMD=/Y";
    std::vector<std::u16string_view> entries;
    for (std::size_t at = 0; at < block.size() && block[at] != u'\0';) {
        std::size_t end = block.find(u'\0', at);
        if (end == std::u16string_view::npos) end = block.size();
        std::u16string_view entry = block.substr(at, end - at);
        if (!same_name_ignoring_case(name_of(entry), u"COPYCMD")) entries.push_back(entry);
        at = end + 1;
    }
    std::u16string out;
    bool placed = false;
    for (std::u16string_view entry : entries) {
        if (!placed && name_before(u"COPYCMD", name_of(entry))) {
            out.append(kOverwrite).push_back(u'\0');
            placed = true;
        }
        out.append(entry).push_back(u'\0');
    }
    if (!placed) out.append(kOverwrite).push_back(u'\0');
    out.push_back(u'\0');
    return out;
}

} // namespace marloven
