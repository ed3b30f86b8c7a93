// The built-in interpreter: reads the command line, sets up the output redirection and
// hands the words to the command they name. Only "copy" is known.
#include "services/host/posix/interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/host/common/shown_name.h"
#include "services/host/common/utf8_name.h"
#include "services/host/posix/command_line.h"
#include "services/host/posix/copy_command.h"
#include "services/host/posix/write_all.h"

namespace marloven {

namespace {
// Folds only ASCII letters, without the locale: "CoPy" matches, while "copy2" already fails on its
// length.
bool is_copy(std::string_view word) {
    constexpr std::string_view copy = "copy";
    if (word.size() != copy.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != copy[i]) return false;
    }
    return true;
}

// An error without a text of its own gets the general syntax message after the switch; none is
// listed only to complete the cases, as the caller asks only after an error.
const char* message_of(CommandLineError error) {
    switch (error) {
    case CommandLineError::pipe: return "Pipes (|) are not supported by the built-in interpreter";
    case CommandLineError::input_redirection:
        return "Input redirection (<) is not supported by the built-in interpreter";
    case CommandLineError::missing_redirection_target:
    case CommandLineError::none: break;
    }
    return "The syntax of the command is incorrect";
}

// Closes a redirection file when the command is done.
struct OwnedFd {
    // -1 means that no file was opened, and the destructor then closes nothing.
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};
} // namespace

void CommandStreams::print(std::string_view text) const {
    write_all(out, text);
}

// The newline is added after shown_name, so it reaches the error stream unchanged.
void CommandStreams::complain(std::string_view text) const {
    std::string line = shown_name(text);
    line += '\n';
    write_all(err, line);
}

int run_builtin_command(std::string_view text, const DriveTable& drives, CancelCheck cancelled) {
    return run_builtin_command(text, drives, cancelled, CommandStreams{});
}

// Gives 1 for a line that cannot be parsed, an unknown command or a redirection that cannot be
// opened, otherwise what the copy command returns. These checks come before the redirection file
// is opened, so a mistyped command never truncates an existing file. A line without words gives 0
// and opens nothing.
int run_builtin_command(std::string_view text, const DriveTable& drives, CancelCheck cancelled,
                        const CommandStreams& streams) {
    CommandLine line = parse_command_line(text);
    if (line.error != CommandLineError::none) {
        streams.complain(message_of(line.error));
        return 1;
    }
    if (line.words.empty()) return 0;
    if (!is_copy(line.words[0])) {
        streams.complain("Bad command or file name");
        return 1;
    }

    // Only the output of this copy of the streams is redirected; complaints keep going to the
    // caller's error stream.
    CommandStreams used = streams;
    // Declared outside the block below, so that the descriptor stays open until run_copy_command
    // has returned.
    OwnedFd file;
    if (line.output) {
        const std::string& target = line.output->target;
        if (names_null_device(target)) {
            used.out = -1;
        } else {
            DriveTable::Resolved where = drives.resolve(target);
            // A name that does not resolve, or that names a directory, leaves fd at -1 and so ends
            // in the same complaint as a failed open.
            if (!where.error && !where.names_directory)
                file.fd = ::open(where.host_path.c_str(),
                                 O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY |
                                     (line.output->append ? O_APPEND : O_TRUNC),
                                 0666);
            if (file.fd < 0) {
                streams.complain("File creation error - " + utf8_name(target));
                return 1;
            }
            used.out = file.fd;
        }
    }
    // The first word is the command itself: "copy a b" hands on a and b.
    std::vector<std::string> operands(line.words.begin() + 1, line.words.end());
    return run_copy_command(operands, drives, cancelled, used);
}

} // namespace marloven
