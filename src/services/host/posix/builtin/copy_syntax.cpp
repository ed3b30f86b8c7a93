// Reading the copy command's switches, "+" joins and names.
#include "services/host/posix/builtin/copy_syntax.h"

#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {

enum class SwitchUse { ascii, binary, flag };
struct CopySwitch {
    std::string_view name; // after the "/", in upper case
    SwitchUse use;
};
// The switches the copy command knows; any other is refused.
constexpr CopySwitch kCopySwitches[] = {
    {"A", SwitchUse::ascii}, {"B", SwitchUse::binary}, {"V", SwitchUse::flag},
    {"Y", SwitchUse::flag},  {"-Y", SwitchUse::flag},  {"S", SwitchUse::flag},
    {"E", SwitchUse::flag},
};

const CopySwitch* known_switch(std::string_view name) {
    for (const CopySwitch& s : kCopySwitches)
        if (same_ignoring_case(s.name, name)) return &s;
    return nullptr;
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The switch-shaped parts ("/V", "/-Y") that make up raw from at up to its end or an
// unquoted "+"; none when anything else stands there.
std::vector<std::string> switch_chain(std::string_view raw, std::size_t at, std::size_t& end) {
    std::vector<std::string> parts;
    std::size_t i = at;
    while (i < raw.size() && raw[i] != '+') {
        if (raw[i] != '/') return {};
        std::size_t start = ++i;
        if (i < raw.size() && raw[i] == '-') ++i;
        std::size_t letters = i;
        while (i < raw.size() && is_letter(raw[i]))
            ++i;
        if (i == letters) return {};
        parts.emplace_back(raw.substr(start, i - start));
        if (i < raw.size() && raw[i] != '/' && raw[i] != '+') return {};
    }
    end = i;
    return parts;
}

// A name as DOS takes it: trailing blanks dropped, and a trailing dot of its last part
// (which then has an empty extension) unless that part is a pattern or "." or "..".
// Blanks and dots go together at the end ("NEW . " is "NEW").
std::string dos_name(std::string name) {
    const std::size_t last = last_component_at(name);
    const std::string_view part = std::string_view(name).substr(last);
    const bool drop_dots = part.find_first_not_of(". \t") != std::string_view::npos &&
                           part.find_first_of("*?") == std::string_view::npos;
    while (name.size() > last &&
           (name.back() == ' ' || name.back() == '\t' || (drop_dots && name.back() == '.')))
        name.pop_back();
    return name;
}

struct Token {
    enum Kind { name, plus, option } kind;
    std::string text;
};

void read_tokens(std::string_view raw, std::vector<Token>& tokens) {
    std::string name;
    bool quoted = false, had_quote = false, any = false;
    auto end_name = [&] {
        if (any) tokens.push_back({Token::name, dos_name(name)});
        name.clear();
        any = had_quote = false;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            had_quote = any = true;
            continue;
        }
        if (!quoted && c == '+') {
            end_name();
            tokens.push_back({Token::plus, {}});
            continue;
        }
        if (!quoted && c == '/') {
            std::size_t end = i;
            std::vector<std::string> parts = switch_chain(raw, i, end);
            if (!parts.empty()) {
                // Where the word is a host path ("/tmp/dst", "/tmp/x1/dst", "../dst"), only
                // the known switches that end it are switches, the parts before them path
                // parts; elsewhere ("..\\OUT/Q") every part is a switch, known or not.
                const std::size_t last_at = last_component_at(name);
                const bool host_path =
                    any ? name.find('/') != std::string::npos ||
                              name.find_first_not_of('.', last_at) == std::string::npos
                        : parts.size() > 1;
                std::size_t first_switch = 0;
                if (host_path) {
                    first_switch = parts.size();
                    while (first_switch > 0 && known_switch(parts[first_switch - 1]))
                        --first_switch;
                }
                for (std::size_t p = 0; p < first_switch; ++p)
                    name.append("/").append(parts[p]);
                any = any || first_switch > 0;
                if (first_switch < parts.size()) end_name();
                for (std::size_t p = first_switch; p < parts.size(); ++p)
                    tokens.push_back({Token::option, std::move(parts[p])});
                i = end - 1;
                continue;
            }
        }
        name += c;
        any = true;
    }
    end_name();
}

} // namespace

bool is_tree_switch(std::string_view flag) {
    return flag == "S" || flag == "E";
}

bool CopyArguments::has(std::string_view flag) const {
    for (const std::string& f : flags)
        if (f == flag) return true;
    return false;
}

CopyArguments parse_copy_arguments(const std::vector<std::string>& raw_words) {
    std::vector<Token> tokens;
    for (const std::string& raw : raw_words)
        read_tokens(raw, tokens);

    CopyArguments args;
    std::vector<std::vector<CopyName>> groups;
    CopyMode mode = CopyMode::unset;
    bool named = false; // some name came before: a switch applies to the last one too
    bool joining = false, bad_join = false;
    for (const Token& t : tokens) {
        if (t.kind == Token::option) {
            const CopySwitch* s = known_switch(t.text);
            if (!s) {
                args.error = CopySyntaxError::invalid_switch;
                args.subject = "/" + t.text;
                return args;
            }
            if (s->use == SwitchUse::flag) {
                if (!args.has(s->name)) args.flags.emplace_back(s->name);
                continue;
            }
            mode = s->use == SwitchUse::ascii ? CopyMode::ascii : CopyMode::binary;
            if (named) groups.back().back().mode = mode;
        } else if (t.kind == Token::plus) {
            bad_join = bad_join || groups.empty() || joining;
            joining = true;
        } else {
            if (!joining || groups.empty()) groups.emplace_back();
            groups.back().push_back({t.text, mode});
            named = true;
            joining = false;
        }
    }
    if (groups.empty()) {
        args.error = CopySyntaxError::missing;
    } else if (groups.size() > 2) {
        args.error = CopySyntaxError::too_many;
        args.subject = groups[2].front().name;
    } else if (bad_join || joining || (groups.size() == 2 && groups[1].size() > 1)) {
        args.error = CopySyntaxError::syntax;
    } else {
        args.sources = std::move(groups[0]);
        if (groups.size() == 2) args.target = std::move(groups[1].front());
    }
    return args;
}

} // namespace marloven
