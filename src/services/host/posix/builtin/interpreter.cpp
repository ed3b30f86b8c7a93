// The built-in interpreter: reads the command text, sets up the output redirection and
// hands the words to the command they name. Only "copy" is known.
#include "services/host/posix/builtin/interpreter.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/copy_command.h"
#include "services/host/posix/builtin/shown_name.h"
#include "services/host/posix/fd.h"
#include "services/text/ascii.h"

namespace marloven {

namespace {
// Carries out one command text: run_builtin_command parses it, turns away anything but copy with
// exit status 1, settles where standard output goes, then passes the remaining words to
// run_copy_command, whose status it returns. Output passes through the CommandStreams methods,
// which also tell the meter before text reaches the console and record in the tally what was
// written. The redirection is opened before the copy starts, and its file stays open until the
// copy returns.
const char* message_of(CommandTextError error) {
    switch (error) {
    case CommandTextError::pipe: return "Pipes (|) are not supported by the built-in interpreter";
    case CommandTextError::input_redirection:
        return "Input redirection (<) is not supported by the built-in interpreter";
    case CommandTextError::missing_redirection_target:
    case CommandTextError::unbalanced_quotes:
    case CommandTextError::none: break;
    }
    return "The syntax of the command is incorrect";
}
} // namespace

void CommandStreams::print(std::string_view text) const {
    // For the null device the tally's wrote flag stays unset as well, since nothing reached the
    // screen.
    if (out < 0) return;
    if (meter && out == 1) meter->speaks(); // the console, where the progress is shown
    if (tally) tally->wrote = true;
    write_all(out, text);
}

void CommandStreams::complain(std::string_view text) const {
    std::string line = shown_name(text);
    if (meter) meter->speaks();
    // Stored before the line end is added, and only while empty: later complaints are still
    // written but do not replace the first.
    if (tally && tally->first_complaint.empty()) tally->first_complaint = line;
    if (tally) tally->wrote = true;
    line += '\n';
    write_all(err, line);
}

void CommandStreams::note(std::string_view text) const {
    std::string line = shown_name(text);
    if (meter) meter->speaks();
    if (tally) tally->notes.push_back(line);
    if (tally) tally->wrote = true;
    line += '\n';
    write_all(err, line);
}

void print_count(const CommandStreams& streams, std::size_t copied) {
    // Counted before the test for the null device, so that "copy A B > NUL" still reports its
    // files to the tally.
    if (streams.tally) streams.tally->files = copied;
    if (streams.out < 0) return; // the null device: nothing to make
    // Large enough for a 64-bit count: 20 digits, 16 characters of text and the final zero make
    // 37.
    char line[48];
    std::snprintf(line, sizeof line, "%9zu file(s) copied\n", copied);
    streams.print(line);
}

int run_builtin_command(std::string_view text, const DriveTable& drives, CancelCheck cancelled) {
    return run_builtin_command(text, drives, cancelled, CommandStreams{});
}

int run_builtin_command(std::string_view text, const DriveTable& drives, CancelCheck cancelled,
                        const CommandStreams& streams) {
    CommandText line = parse_command_text(text);
    // Handled apart from the other errors because its message repeats the whole command text.
    if (line.error == CommandTextError::unbalanced_quotes) {
        streams.complain("Unbalanced quotes - " + utf8_name(text));
        return 1;
    }
    if (line.error != CommandTextError::none) {
        streams.complain(message_of(line.error));
        return 1;
    }
    // An empty command succeeds, and returns before a redirection target would be created or
    // emptied.
    if (line.words.empty()) return 0;
    if (!same_ignoring_case(line.words[0], "copy")) {
        streams.complain("Bad command or file name");
        return 1;
    }

    // A copy, because streams is const and only this command's out may change; err, tally, meter
    // and kept stay shared with the caller.
    CommandStreams used = streams;
    Fd file; // closed when the command is done
    if (line.output) {
        const std::string& target = line.output->target;
        std::string_view device = dos_device_name(target);
        if (names_null_device(target)) {
            used.out = -1;
        } else if (device == "CON") {
            // The console: where the command's output goes without redirection.
        } else if (!device.empty()) {
            streams.complain(unsupported_device(target));
            return 1;
        } else {
            Result<DriveTable::Resolved> where = drives.resolve(target);
            // A target that does not resolve or names a directory leaves file empty, and so ends
            // in the same message as a failed open. With ">" an existing file is emptied here,
            // before the copy looks at its operands.
            if (where.ok() && !where.value().names_directory)
                file.reset(::open(where.value().host_path.c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY |
                                      (line.output->append ? O_APPEND : O_TRUNC),
                                  0666));
            if (!file) {
                streams.complain("File creation error - " + utf8_name(target));
                return 1;
            }
            // Borrowed, not owned: file must outlive every write made through used.
            used.out = file.get();
        }
    }
    std::vector<std::string> operands(line.raw_words.begin() + 1, line.raw_words.end());
    return run_copy_command(operands, drives, cancelled, used);
}

} // namespace marloven
