// Splitting a command line into words and an output redirection.
#include "services/host/posix/builtin/command_text.h"

#include "services/host/common/utf8_name.h"
#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {
// Blanks and tabs part words, and so do the delimiters the DOS family takes for blanks.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=';
}
bool is_operator(char c) {
    return c == '>' || c == '<' || c == '|';
}

// Reads one word from i: quotes toggle grouping and are dropped (raw, when given, keeps
// them); outside quotes a blank or an operator ends the word. Sets open_quote when the text
// ends inside quotes.
std::string read_word(std::string_view text, std::size_t& i, bool& open_quote,
                      std::string* raw = nullptr) {
    std::string word;
    bool quoted = false;
    const std::size_t start = i;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (is_blank(c) || is_operator(c))) {
            break;
        } else {
            word += c;
        }
        ++i;
    }
    if (raw) raw->assign(text.substr(start, i - start));
    open_quote = quoted;
    return word;
}

} // namespace

CommandText parse_command_text(std::string_view text) {
    CommandText line;
    std::size_t i = 0;
    bool open_quote = false;
    auto skip_blanks = [&] {
        while (i < text.size() && is_blank(text[i]))
            ++i;
    };
    for (;;) {
        skip_blanks();
        if (i == text.size()) return line;
        char c = text[i];
        if (c == '|') {
            line.error = CommandTextError::pipe;
            return line;
        }
        if (c == '<') {
            line.error = CommandTextError::input_redirection;
            return line;
        }
        if (c == '>') {
            OutputRedirection out;
            out.append = i + 1 < text.size() && text[i + 1] == '>';
            i += out.append ? 2 : 1;
            skip_blanks();
            if (i == text.size() || is_operator(text[i])) {
                line.error = CommandTextError::missing_redirection_target;
                return line;
            }
            out.target = read_word(text, i, open_quote);
            line.output = std::move(out);
        } else {
            std::string raw;
            line.words.push_back(read_word(text, i, open_quote, &raw));
            line.raw_words.push_back(std::move(raw));
        }
        if (open_quote) {
            line.error = CommandTextError::unbalanced_quotes;
            return line;
        }
    }
}

bool names_null_device(std::string_view word) {
    if (word.size() == 4 && word[3] == ':') word.remove_suffix(1);
    return same_ignoring_case(word, "NUL");
}

std::string_view dos_device_name(std::string_view path) {
    static constexpr std::string_view kDevices[] = {"CON",  "AUX",  "PRN",  "NUL",  "COM1", "COM2",
                                                    "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    path.remove_prefix(last_component_at(path));
    if (!path.empty() && path.back() == ':') path.remove_suffix(1);
    path = path.substr(0, path.find('.'));
    for (std::string_view device : kDevices)
        if (same_ignoring_case(path, device)) return device;
    return {};
}

std::string unsupported_device(std::string_view operand) {
    return "Device not supported by the built-in interpreter - " + utf8_name(operand);
}

} // namespace marloven
