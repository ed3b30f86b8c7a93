// A host for unit tests: a cell-level virtual screen, a clock that moves only when the
// program waits, keys and break requests scripted against that clock, in-memory files and
// drives, and commands answered by a test function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/host/host.h"

namespace marloven::testing {

class FakeHost : public Host {
  public:
    struct Cell {
        std::uint8_t ch = ' ';
        std::uint8_t attr = 7;
    };

    explicit FakeHost(ScreenSize size = {80, 25}, CellPos cursor = {1, 1});

    // --- What the test sets --------------------------------------------------------------
    bool stdout_console = true;
    bool plain_terminal = false; // standard output a terminal that takes no sequences
    bool stdin_console = true;
    CellPos
        cursor_answer; // the terminal's cursor, as query_cursor reports it; follows place_cursor
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files; // DOS name -> contents
    std::set<std::string> directories;        // DOS names, as files' ("C:SAVE", "D:\\")
    // Most bytes a read of a file gives: small, so that line ends and Ctrl-Z fall across
    // buffer refills; large, so that whole lines lie in the reader's buffer.
    std::size_t read_size = 7;
    // Files opened take the look asked for at each piece a read hands out, as a file read
    // ahead on threads does at its chunks.
    bool chunk_looks = false;
    std::map<std::string, int> open_errors;            // DOS name -> error number at open
    std::map<std::string, int> replace_errors;         // DOS name -> error number at replace
    int replaces = 0;                                  // replace_file calls that succeeded
    std::map<char, std::string> drive_dirs{{'C', ""}}; // letter -> current directory below root
    char drive = 'C';
    bool no_directory = false; // current_directory cannot be given
    std::function<int(const std::string&)> command_result = [](const std::string&) { return 0; };
    int command_start_error = 0;
    // What the command interpreter tells of each command it ran (last_report).
    std::function<CommandReport(const std::string&)> command_report = [](const std::string&) {
        return CommandReport{};
    };
    std::map<std::string, std::string> logs;   // host path -> what was appended
    int log_error = 0;                         // appends to a log fail with this error number
    std::string signal_line_path, signal_line; // as set_signal_line left them
    // Runs while a command runs, with the progress watch the run set (none: nullptr); it may
    // move the clock (clock().sleep_ms) and tell the watch of progress.
    std::function<void(ProgressWatch*)> during_command;
    std::vector<std::string> rows_shown; // each show_row: "ROW|TEXT"
    bool input_ends = false; // redirected input: end of input once the scripted keys are used
    // Called for every character stored on the screen.
    std::function<void(int row, int col, std::uint8_t ch)> on_put;

    // Keys that arrive at a clock time (ms since the clock's start); 0 means already waiting.
    void key_at(long ms, std::string key) { timed_keys_.push_back({ms, std::move(key)}); }
    void break_at(long ms) { timed_breaks_.push_back(ms); }
    void pause_at(long ms) { timed_pauses_.push_back(ms); }
    void set_clock(int hour, int minute, int second, int millisecond);
    void set_date(int year, int month, int day);

    // --- What the test reads -------------------------------------------------------------
    std::string stdout_bytes;
    std::string stderr_bytes;   // lines written to standard error
    std::string output_failure; // set by a test: standard output could not be written
    std::vector<std::string> commands_run;
    int read_ahead_drops = 0; // drop_read_ahead calls on the files opened
    int bells = 0;
    int scrolls = 0;
    int print_area_bottom = 0;
    int cursor_queries = 0;
    bool restored = false;
    long elapsed_ms() const { return clock_ms_ - start_ms_; }
    const Cell& cell(int row, int col) const { return screen_[(row - 1) * size_.cols + col - 1]; }
    std::string row_text(int row) const; // the row's characters, trailing blanks removed
    CellPos visible_cursor() const { return visible_; }
    int attr_at(int row, int col) const { return cell(row, col).attr; }

    // --- Host ----------------------------------------------------------------------------
    Screen& screen() override { return screen_role_; }
    Keyboard& keyboard() override { return keyboard_role_; }
    Clock& clock() override { return clock_role_; }
    Drives& drives() override { return drives_role_; }
    Commands& commands() override { return commands_role_; }
    LogFiles& log_files() override { return log_files_role_; }
    const std::vector<std::string>& arguments() const override { return args; }
    std::optional<std::string> environment(std::string_view name) const override;

    int releases = 0;
    int jobs_ended = 0;   // end_of_jobs calls
    int exit_status = -1; // for tests that keep the run's status beside the host

  private:
    // Each role is a small fake over the state above.
    class FakeScreen final : public Screen {
      public:
        explicit FakeScreen(FakeHost& h) : h_(h) {}
        OutputKind output_kind() const override;
        void write_stdout(std::string_view bytes) override { h_.stdout_bytes.append(bytes); }
        ScreenSize screen_size() override { return h_.size_; }
        CellPos query_cursor() override {
            ++h_.cursor_queries;
            return h_.cursor_answer;
        }
        void set_print_area(int bottom_row) override { h_.print_area_bottom = bottom_row; }
        void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) override;
        void scroll_print_area(std::uint8_t attr) override;
        void clear_print_area(std::uint8_t attr) override;
        void place_cursor(int row, int col) override {
            h_.visible_ = h_.cursor_answer = {row, col};
        }
        void bell() override { ++h_.bells; }
        void flush() override {}
        void restore_terminal() override { h_.restored = true; }
        void write_stderr_line(std::string_view line) override {
            h_.stderr_bytes.append(line).append("\n");
        }
        std::string output_failure() const override { return h_.output_failure; }
        void show_row(int row, std::string_view text, std::uint8_t attr) override;

      private:
        FakeHost& h_;
    };
    class FakeKeyboard final : public Keyboard {
      public:
        explicit FakeKeyboard(FakeHost& h) : h_(h) {}
        bool stdin_is_console() const override { return h_.stdin_console; }
        KeyPoll poll_key(std::string& key) override;
        void wait_for_key(int timeout_ms) override;
        void discard_keys() override;
        bool take_break_request() override { return h_.take_due(h_.timed_breaks_); }
        bool take_pause_request() override { return h_.take_due(h_.timed_pauses_); }

      private:
        FakeHost& h_;
    };
    class FakeClock final : public Clock {
      public:
        explicit FakeClock(FakeHost& h) : h_(h) {}
        LocalTime local_time() override;
        std::int64_t steady_ms() override { return h_.clock_ms_; }
        void sleep_ms(int ms) override { h_.advance(ms); }

      private:
        FakeHost& h_;
    };
    class FakeDrives final : public Drives {
      public:
        explicit FakeDrives(FakeHost& h) : h_(h) {}
        Result<std::string> current_directory() override;
        Result<> change_drive(char letter) override;
        Result<std::unique_ptr<HostFile>> open_read(std::string_view dos_name) override;
        Result<> replace_file(std::string_view dos_name, std::string_view bytes) override;
        Result<PathKind> path_kind(std::string_view dos_name) override;

      private:
        FakeHost& h_;
    };
    class FakeCommands final : public Commands {
      public:
        explicit FakeCommands(FakeHost& h) : h_(h) {}
        void release_terminal() override { ++h_.releases; }
        void reclaim_terminal() override {}
        Result<int> run_command(std::string_view text) override;
        CommandReport last_report() const override { return report_; }
        void set_progress_watch(ProgressWatch* watch) override { watch_ = watch; }
        void end_of_jobs() override { ++h_.jobs_ended; }

      private:
        FakeHost& h_;
        CommandReport report_;
        ProgressWatch* watch_ = nullptr;
    };
    // Logs in memory, rotated by the same rule as the hosts'.
    class FakeLogFiles final : public LogFiles {
      public:
        explicit FakeLogFiles(FakeHost& h) : h_(h) {}
        Result<> append_line(const std::string& path, std::string_view line,
                             std::uint64_t max_bytes) override;
        void set_signal_line(const std::string& path, std::string_view before_signal,
                             std::uint64_t) override {
            h_.signal_line_path = path;
            h_.signal_line = before_signal;
        }

      private:
        FakeHost& h_;
    };

    void advance(long ms) { clock_ms_ += ms; }
    long next_event_after_now() const;
    bool due(long at) const { return at <= elapsed_ms(); }
    bool take_due(std::vector<long>& times); // takes the first time that has come

    ScreenSize size_;
    std::vector<Cell> screen_;
    CellPos visible_;
    long start_ms_ = 0, clock_ms_ = 0; // ms since midnight
    int year_ = 2026, month_ = 12, day_ = 31;
    std::vector<std::pair<long, std::string>> timed_keys_;
    std::vector<long> timed_breaks_, timed_pauses_;
    FakeScreen screen_role_{*this};
    FakeKeyboard keyboard_role_{*this};
    FakeClock clock_role_{*this};
    FakeDrives drives_role_{*this};
    FakeCommands commands_role_{*this};
    FakeLogFiles log_files_role_{*this};
};

// Runs the whole program on host with one argument and standard output redirected: what it
// wrote; its exit status is kept in host.exit_status.
std::string run_with(const std::string& arg, FakeHost& host);

} // namespace marloven::testing
