// The host layer: everything the program needs from the machine, as narrow roles (screen,
// keyboard, clock, drives and files, commands) that the host hands out. The services above
// it include no platform header; common/ holds the portable pieces every host uses, posix/
// the host on Linux, the BSDs and macOS, win32/ the host on Windows, and the tests bring a
// fake host with a cell-level virtual screen, a set clock and scripted keys.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/result.h"

namespace marloven {

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct CellPos {
    int row = 1, col = 1; // 1-based
};

struct ScreenSize {
    int cols = 80, rows = 25;
};

// What a look at a chunk of a file found (HostFile::look_at_chunks): that the reader of its
// lines, at offset from of the chunk, comes to offset to. None when from is kNone.
struct ChunkNote {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t from = kNone, to = kNone;
};
// A look at a chunk's bytes, with the words it was given.
using ChunkLook = ChunkNote (*)(std::string_view chunk, std::string_view words);

// A file opened for sequential reading.
class HostFile {
  public:
    virtual ~HostFile() = default;
    // Reads up to size bytes: the count, 0 at the end of the file. A read that waits for
    // data is interrupted when a signal or a short slice ends the wait, so that Ctrl+C is
    // seen; any other failure carries its error number.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // The same, but the bytes may come in a buffer of the file's own (one it has read ahead
    // into) rather than in buffer: a view of them, valid until the file's next read.
    virtual Result<std::string_view> read_view(char* buffer, std::size_t size) {
        Result<std::size_t> got = read(buffer, size);
        if (!got.ok()) return got.failure();
        return std::string_view(buffer, got.value());
    }
    // Forgets what was read ahead of the bytes handed out, so that the next read gives what
    // the file holds then: for a run about to do what may change the file (a command).
    virtual void drop_read_ahead() {}
    // Asks a file that reads ahead on threads of its own to take look, with words (a copy
    // of up to kLookWords bytes), at each chunk it reads from now on, on the thread that
    // reads it, while the bytes are still in that processor's cache. A null look, or longer
    // words, stops the looks.
    static constexpr std::size_t kLookWords = 8;
    virtual void look_at_chunks(ChunkLook look, std::string_view words) {
        (void)look;
        (void)words;
    }
    // The note of the last look at the bytes the last read_view handed out: none when no
    // look was taken at them, or when another look was asked for since.
    virtual ChunkNote last_note() const { return {}; }
};

enum class KeyPoll { key, none, end_of_input };

// What standard output shows the run on.
enum class OutputKind {
    screen,         // a terminal that takes cursor placement, colours and queries
    plain_terminal, // a terminal that takes none of them (TERM=dumb): plain text, where a
                    // carriage return goes back to the start of the line
    redirected,     // a file or a pipe
};

// The PC scan code of the Ins key, which comes as code 0 and this.
inline constexpr char kInsertScanCode = 0x52;

// The flag a host raises whenever a break or pause request may have come (see
// Keyboard::attention_flag). Lock-free, so that a POSIX signal handler may set it as safely
// as a thread that handles Ctrl+C.
using AttentionFlag = std::atomic<int>;
static_assert(AttentionFlag::is_always_lock_free);

// Standard output, and the screen while it is one.
class Screen {
  public:
    virtual ~Screen() = default;

    virtual OutputKind output_kind() const = 0;
    // A terminal (a screen or a plain one) on standard output.
    bool stdout_is_console() const { return output_kind() != OutputKind::redirected; }
    // Bytes to standard output, when it is not a screen: as they are when redirected; on a
    // plain terminal every byte but carriage return, line feed, tab and bell as its code
    // page 437 glyph, so that no byte acts on the terminal. A failed write is ignored.
    virtual void write_stdout(std::string_view bytes) = 0;

    // The rest only while standard output is a screen.
    virtual ScreenSize screen_size() = 0;
    // Where the terminal's cursor stands; column 1 of the last row when it does not answer.
    virtual CellPos query_cursor() = 0;
    // Makes rows 1..bottom_row the area that scrolls; the cursor stays where it was.
    virtual void set_print_area(int bottom_row) = 0;
    // Stores one character (code page 437 byte) with a PC attribute at a cell.
    virtual void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) = 0;
    // Scrolls the print area up one row; the new bottom row is blank in attr.
    virtual void scroll_print_area(std::uint8_t attr) = 0;
    // Blanks every row of the print area in attr.
    virtual void clear_print_area(std::uint8_t attr) = 0;
    // Puts the visible cursor at a cell.
    virtual void place_cursor(int row, int col) = 0;
    virtual void bell() = 0;
    // Sends whatever is buffered.
    virtual void flush() = 0;

    // Gives the terminal back as it was found (settings, cursor, scroll area, colours).
    virtual void restore_terminal() = 0;

    // One line (without its line end) on standard error, as it is: for what the report on
    // standard output has no room for. Written only while the screen is not held (before the
    // run takes the terminal, or after it gave it back).
    virtual void write_stderr_line(std::string_view line) = 0;
    // Why a write to standard output failed (a full disk, a closed pipe), when one has: the
    // system's message; empty while every write went through.
    virtual std::string output_failure() const { return {}; }
    // True once after the program was stopped and resumed (the screen may have changed).
    virtual bool take_resumed() { return false; }
    // While a command runs: row shows text (code page 437, at most a row) from column 1 in
    // attr, and the rest of the row blank as the terminal had it; the cursor stays where it
    // is and nothing else changes. The empty text blanks the row. Drawn in one piece.
    virtual void show_row(int row, std::string_view text, std::uint8_t attr) = 0;
};

// Keystrokes, and the break and pause requests.
class Keyboard {
  public:
    virtual ~Keyboard() = default;

    // A terminal on standard input.
    virtual bool stdin_is_console() const = 0;
    // Takes one keystroke: on the console one key (an extended key as code 0 and its scan
    // code), with standard input redirected one byte. Never waits.
    virtual KeyPoll poll_key(std::string& key) = 0;
    // Waits at most timeout_ms for a keystroke to arrive (or a signal). Returns at once when
    // one is already waiting or standard input has ended. What the screen has buffered is
    // sent first.
    virtual void wait_for_key(int timeout_ms) = 0;
    // Drops every keystroke typed ahead.
    virtual void discard_keys() = 0;
    // Break and pause requests recorded since the last call (each is taken by the call).
    virtual bool take_break_request() = 0;
    virtual bool take_pause_request() = 0;
    // A flag the host raises whenever a break or pause request may have come; the break
    // check looks closer only then and clears it. Null: always look.
    virtual AttentionFlag* attention_flag() { return nullptr; }
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime local_time() = 0;
    // Milliseconds from a fixed point, never going back (not the time of day).
    virtual std::int64_t steady_ms() = 0;
    // Sends what the screen has buffered, then sleeps.
    virtual void sleep_ms(int ms) = 0;
};

// What a DOS path names at the moment it is looked up.
enum class PathKind { missing, file, directory };

// The drives, their current directories, and files opened by DOS names.
class Drives {
  public:
    virtual ~Drives() = default;
    // Drive letter, ":", "\" and the directory below the drive's root ("C:\", "C:\TOOLS").
    virtual Result<std::string> current_directory() = 0;
    // Makes drive letter (A-Z) current.
    virtual Result<> change_drive(char letter) = 0;
    // Opens a file named by a DOS path (relative to the current drive's current directory).
    // An open that waits (a FIFO without a writer) is interrupted when a signal comes.
    virtual Result<std::unique_ptr<HostFile>> open_read(std::string_view dos_name) = 0;
    // Puts bytes in the file named by a DOS path (resolved as open_read resolves it) whole or
    // not at all: written to a temporary file beside it, flushed to the disk, then renamed
    // over it. For small files the program keeps (the day of the last run that caught up).
    virtual Result<> replace_file(std::string_view dos_name, std::string_view bytes) = 0;
    // What a DOS path (resolved as open_read resolves it) names now, found without opening
    // it, so that a FIFO or a device is never waited for: a FIFO or device is a file. Missing
    // too when a directory on the way, its drive or the drive's root is not there.
    virtual Result<PathKind> path_kind(std::string_view dos_name) = 0;
};

// What the last command did, as far as the interpreter tells: the built-in copy counts its
// files and bytes and keeps its first complaint and its notes; an outside interpreter gives
// its exit status only.
struct CommandReport {
    bool counted = false; // files and bytes below are known
    std::uint64_t files = 0, bytes = 0;
    std::string reason;             // why it failed, when it did
    std::vector<std::string> notes; // what it left out though it did not fail
    // It may have written to the terminal and moved its cursor: only the built-in copy
    // knows that it did not.
    bool wrote_to_terminal = true;
};

// What a command has done so far while it runs. The built-in copy counts the files whose
// data it has copied and the bytes of data moved; an outside interpreter tells only that it
// still runs.
struct CommandProgress {
    bool counted = false; // files and bytes below are known
    std::uint64_t files = 0, bytes = 0;
};

// Told of a running command's progress, often: at each step of a copy, and every few tenths
// of a second while the command waits. Each call is cheap when there is nothing to draw.
class ProgressWatch {
  public:
    virtual ~ProgressWatch() = default;
    virtual void progressed(const CommandProgress& now) = 0;
    // The command is about to write to the terminal itself (a complaint): what was drawn
    // for the watch must go, and nothing more be drawn during this command.
    virtual void command_speaks() = 0;
};

// Commands run through the command interpreter.
class Commands {
  public:
    virtual ~Commands() = default;
    // Gives the terminal back to the user for a command, and takes it again afterwards.
    virtual void release_terminal() = 0;
    virtual void reclaim_terminal() = 0;
    // Runs one command text through the command interpreter and waits for it: the
    // command's exit status, or the failure when the interpreter could not be started.
    virtual Result<int> run_command(std::string_view text) = 0;
    // What the command that run_command ran last did.
    virtual CommandReport last_report() const = 0;
    // The watch told of the progress of the commands run from now on (none: nullptr).
    virtual void set_progress_watch(ProgressWatch* watch) = 0;
    // No more commands come: what was kept from one to the next (directories held open) is
    // let go, so that nothing they used stays busy (a disk to unmount) while the run ends.
    virtual void end_of_jobs() {}
};

// Files the run appends its log to, named by host paths ("/home/ann/marloven/marloven.log").
class LogFiles {
  public:
    virtual ~LogFiles() = default;
    // Appends line and a line feed to the file at path (created when missing) as one write,
    // under a lock that every run takes, so that lines of two runs never mix. A file that has
    // reached max_bytes is first renamed to path + ".1", under the same lock, so that two runs
    // never both rotate it.
    virtual Result<> append_line(const std::string& path, std::string_view line,
                                 std::uint64_t max_bytes) = 0;
    // The line appended to path (the same way) when a signal ends the program: the time, a
    // blank, before_signal and the signal's name. Replaces the one set before; an empty path
    // sets none.
    virtual void set_signal_line(const std::string& path, std::string_view before_signal,
                                 std::uint64_t max_bytes) = 0;
};

// The machine, as the roles above and the process's own command line and environment.
class Host {
  public:
    virtual ~Host() = default;

    virtual Screen& screen() = 0;
    virtual Keyboard& keyboard() = 0;
    virtual Clock& clock() = 0;
    virtual Drives& drives() = 0;
    virtual Commands& commands() = 0;
    virtual LogFiles& log_files() = 0;

    // The command line's words after the program name.
    virtual const std::vector<std::string>& arguments() const = 0;
    // The value of the first environment string that begins exactly with name + "=".
    virtual std::optional<std::string> environment(std::string_view name) const = 0;
};

// The host of the platform the program is built for, given the command line.
std::unique_ptr<Host> make_host(int argc, char** argv);

} // namespace marloven
