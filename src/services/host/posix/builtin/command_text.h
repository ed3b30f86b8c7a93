// How the built-in interpreter reads a command text: words separated by blanks, tabs and, as
// in DOS, the delimiters "," ";" and "="; double quotes grouping a word with blanks inside
// (and removed), and "> target" or ">> target" sending the command's standard output
// elsewhere. Pipes, input redirection and
// a quote left open are recognised only so that they can be refused; nothing here ever
// reaches a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

struct OutputRedirection {
    std::string target;
    bool append = false; // ">>"
};

enum class CommandTextError {
    none,
    pipe,
    input_redirection,
    missing_redirection_target,
    unbalanced_quotes
};

struct CommandText {
    std::vector<std::string> words;          // the command word first
    std::vector<std::string> raw_words;      // the same words with their quotes
    std::optional<OutputRedirection> output; // the last redirection given
    CommandTextError error = CommandTextError::none;
};

CommandText parse_command_text(std::string_view text);

// "NUL" or "NUL:" in any letter case: the null device.
bool names_null_device(std::string_view word);

// The DOS device a path names ("CON", "AUX", "PRN", "NUL", "COM1"-"COM4", "LPT1"-"LPT3"),
// empty for a file name. As on DOS the device takes its name in any directory, in any letter
// case, with an extension or a colon after it: "..\dst\Con.txt" and "lpt1:" are devices.
std::string_view dos_device_name(std::string_view path);
// The refusal of an operand that names a device this interpreter cannot use (its UTF-8 form).
std::string unsupported_device(std::string_view operand);

} // namespace marloven
