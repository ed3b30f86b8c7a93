/*
 * Plays a terminal, keyboard, clock, drives, command interpreter and log files out of plain
 * memory, so a program run is repeatable. The roles keep nearly all their state in the FakeHost
 * that owns them, where a test sets it before the run and reads it after. Time drives the input:
 * keys, breaks and pauses are scripted in milliseconds since the clock's start and become due only
 * as waiting or sleeping moves the clock on. File names are looked up with the current drive in
 * front.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "run/driver.h"

namespace marloven::testing {

FakeHost::FakeHost(ScreenSize size, CellPos cursor)
    : cursor_answer(cursor), size_(size), screen_(size.cols * size.rows) {
    // 10:00:00.200 is stored as 36000200 ms since midnight.
    set_clock(10, 0, 0, 200);
}

void FakeHost::set_clock(int hour, int minute, int second, int millisecond) {
    // Both values move together, so elapsed time returns to 0 and scripted times count from the
    // new start. 60L keeps the arithmetic in long.
    clock_ms_ = start_ms_ = ((hour * 60L + minute) * 60 + second) * 1000 + millisecond;
}

void FakeHost::set_date(int year, int month, int day) {
    year_ = year;
    month_ = month;
    day_ = day;
}

std::string FakeHost::row_text(int row) const {
    std::string text;
    for (int col = 1; col <= size_.cols; ++col)
        text += static_cast<char>(cell(row, col).ch);
    // On a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

void FakeHost::FakeScreen::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    if (row < 1 || row > h_.size_.rows || col < 1 || col > h_.size_.cols) {
        throw std::out_of_range("put_cell outside the screen");
    }
    // Rows and columns count from 1 and cells lie row by row: on 80 columns, row 2, column 1 is
    // index 80.
    h_.screen_[(row - 1) * h_.size_.cols + col - 1] = {ch, attr};
    // Called after the store, so the hook already sees the new character in the cell.
    if (h_.on_put) h_.on_put(row, col, ch);
}

void FakeHost::FakeScreen::show_row(int row, std::string_view text, std::uint8_t attr) {
    // The text is recorded whole, even where it is longer than the row and the cells below take
    // only its start.
    h_.rows_shown.push_back(std::to_string(row) + "|" + std::string(text));
    // As on a terminal: the text, and the rest of the row blank as the screen had it.
    for (int col = 1; col <= h_.size_.cols; ++col) {
        const std::size_t i = static_cast<std::size_t>(col - 1);
        h_.screen_[(row - 1) * h_.size_.cols + col - 1] =
            i < text.size() ? Cell{static_cast<std::uint8_t>(text[i]), attr} : Cell{};
    }
}

void FakeHost::FakeScreen::scroll_print_area(std::uint8_t attr) {
    ++h_.scrolls;
    const int bottom = h_.print_area_bottom;
    // Goes downwards so that each row is copied before it is overwritten. With bottom 24, rows 1
    // to 23 take rows 2 to 24, row 24 is blanked and row 25 stays. The print area must have been
    // set first.
    for (int row = 1; row < bottom; ++row)
        for (int col = 1; col <= h_.size_.cols; ++col)
            h_.screen_[(row - 1) * h_.size_.cols + col - 1] = h_.cell(row + 1, col);
    for (int col = 1; col <= h_.size_.cols; ++col)
        h_.screen_[(bottom - 1) * h_.size_.cols + col - 1] = {' ', attr};
}

void FakeHost::FakeScreen::clear_print_area(std::uint8_t attr) {
    for (int row = 1; row <= h_.print_area_bottom; ++row)
        for (int col = 1; col <= h_.size_.cols; ++col)
            h_.screen_[(row - 1) * h_.size_.cols + col - 1] = {' ', attr};
}

KeyPoll FakeHost::FakeKeyboard::poll_key(std::string& key) {
    // Among due keys the one scripted first wins, not the one with the earliest time.
    auto it = std::find_if(h_.timed_keys_.begin(), h_.timed_keys_.end(),
                           [this](const auto& k) { return h_.due(k.first); });
    if (it != h_.timed_keys_.end()) {
        key = it->second;
        h_.timed_keys_.erase(it);
        return KeyPoll::key;
    }
    // A key scripted for later holds back the end of input until it has been taken.
    if (!h_.stdin_console && h_.input_ends && h_.timed_keys_.empty()) return KeyPoll::end_of_input;
    return KeyPoll::none;
}

// Gives the earliest time still ahead, or -1 if there is none; events already due do not count.
long FakeHost::next_event_after_now() const {
    long next = -1;
    auto consider = [&](long at) {
        if (!due(at) && (next < 0 || at < next)) next = at;
    };
    for (const auto& k : timed_keys_)
        consider(k.first);
    for (long at : timed_breaks_)
        consider(at);
    for (long at : timed_pauses_)
        consider(at);
    return next;
}

// Returns without moving the clock if a key is due. Otherwise it jumps to the timeout or the next
// event, whichever is earlier: at 100 ms with a timeout of 50 and a break at 120, the clock stops
// at 120. A due break not yet taken does not shorten the wait.
void FakeHost::FakeKeyboard::wait_for_key(int timeout_ms) {
    for (const auto& k : h_.timed_keys_)
        if (h_.due(k.first)) return;
    long next = h_.next_event_after_now();
    long until = h_.elapsed_ms() + timeout_ms;
    if (next >= 0 && next < until) until = next;
    h_.clock_ms_ = h_.start_ms_ + until;
}

void FakeHost::FakeKeyboard::discard_keys() {
    // Keys still to come stay, like keys typed after the discard.
    h_.timed_keys_.erase(std::remove_if(h_.timed_keys_.begin(), h_.timed_keys_.end(),
                                        [this](const auto& k) { return h_.due(k.first); }),
                         h_.timed_keys_.end());
}

// Removes one entry a call, so two breaks due together answer two requests.
bool FakeHost::take_due(std::vector<long>& times) {
    auto it = std::find_if(times.begin(), times.end(), [this](long at) { return due(at); });
    if (it == times.end()) return false;
    times.erase(it);
    return true;
}

LocalTime FakeHost::FakeClock::local_time() {
    long ms = h_.clock_ms_;
    LocalTime t;
    t.year = h_.year_;
    t.month = h_.month_;
    t.day = h_.day_;
    t.millisecond = static_cast<int>(ms % 1000);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.minute = static_cast<int>(ms / 60000 % 60);
    // Past midnight the hour wraps to 0, but the date stays as set.
    t.hour = static_cast<int>(ms / 3600000 % 24);
    return t;
}

OutputKind FakeHost::FakeScreen::output_kind() const {
    return !h_.stdout_console  ? OutputKind::redirected
           : h_.plain_terminal ? OutputKind::plain_terminal
                               : OutputKind::screen;
}

std::optional<std::string> FakeHost::environment(std::string_view name) const {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
}

Result<std::string> FakeHost::FakeDrives::current_directory() {
    if (h_.no_directory) return Failure::error(kDeviceUnavailable);
    std::string text(1, h_.drive);
    return text + ":\\" + h_.drive_dirs[h_.drive];
}

Result<> FakeHost::FakeDrives::change_drive(char letter) {
    // An unknown letter leaves the current drive as it was.
    if (!h_.drive_dirs.count(letter)) return Failure::error(kDeviceUnavailable);
    h_.drive = letter;
    return {};
}

namespace {
// Holds its own copy of the contents, so replacing the file later does not change one already
// open. The drop counter belongs to the host, which must outlive the file.
class MemoryFile : public HostFile {
  public:
    MemoryFile(std::string data, std::size_t read_size, int& drops, bool looks)
        : data_(std::move(data)), read_size_(read_size), drops_(drops), looks_(looks) {}
    void drop_read_ahead() override { ++drops_; }
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        note_ = {};
        // With 10 bytes, a read size of 7 and a large buffer, reads give 7, 3 and then 0, which
        // marks the end.
        std::size_t n = std::min({size, data_.size() - at_, read_size_});
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }
    Result<std::string_view> read_view(char* buffer, std::size_t size) override {
        Result<std::size_t> got = read(buffer, size);
        const std::string_view piece(buffer, got.value());
        // Must follow the read, which clears the note; the empty piece at the end therefore leaves
        // a blank note.
        if (look_ && !piece.empty()) note_ = look_(piece, words_);
        return piece;
    }
    void look_at_chunks(ChunkLook look, std::string_view words) override {
        if (looks_) look_ = look;
        // Copied because the look runs at later reads, when the caller's view may no longer hold.
        words_.assign(words);
    }
    ChunkNote last_note() const override { return note_; }

  private:
    std::string data_;
    std::size_t read_size_;
    int& drops_;
    bool looks_;
    std::size_t at_ = 0;
    ChunkLook look_ = nullptr;
    std::string words_;
    ChunkNote note_;
};
} // namespace

Result<std::unique_ptr<HostFile>> FakeHost::FakeDrives::open_read(std::string_view dos_name) {
    std::string key(1, h_.drive);
    key += ":";
    key += dos_name;
    // Checked before the files, so a test can make an existing file fail to open.
    if (auto e = h_.open_errors.find(key); e != h_.open_errors.end())
        return Failure::error(static_cast<ErrorNumber>(e->second));
    auto it = h_.files.find(key);
    if (it == h_.files.end()) return Failure::error(kFileNotFound);
    return std::unique_ptr<HostFile>(std::make_unique<MemoryFile>(
        it->second, h_.read_size, h_.read_ahead_drops, h_.chunk_looks));
}

Result<> FakeHost::FakeDrives::replace_file(std::string_view dos_name, std::string_view bytes) {
    std::string key(1, h_.drive);
    key += ":";
    key += dos_name;
    // A scripted error leaves the old contents and the count untouched.
    if (auto e = h_.replace_errors.find(key); e != h_.replace_errors.end())
        return Failure::error(static_cast<ErrorNumber>(e->second));
    h_.files[key] = std::string(bytes);
    ++h_.replaces;
    return {};
}

Result<PathKind> FakeHost::FakeDrives::path_kind(std::string_view dos_name) {
    std::string key(1, h_.drive);
    key += ":";
    key += dos_name;
    if (h_.directories.count(key)) return PathKind::directory;
    return h_.files.count(key) ? PathKind::file : PathKind::missing;
}

Result<int> FakeHost::FakeCommands::run_command(std::string_view text) {
    // Recorded before the start error is looked at, so commands that failed to start are listed
    // too.
    h_.commands_run.emplace_back(text);
    if (h_.command_start_error)
        return Failure::error(static_cast<ErrorNumber>(h_.command_start_error));
    // Runs before the report and result are asked for, so what it changes can still affect both.
    if (h_.during_command) h_.during_command(watch_);
    report_ = h_.command_report(h_.commands_run.back());
    return h_.command_result(h_.commands_run.back());
}

Result<> FakeHost::FakeLogFiles::append_line(const std::string& path, std::string_view line,
                                             std::uint64_t max_bytes) {
    if (h_.log_error) return Failure::error(kDeviceIOError, h_.log_error, path + ": full");
    std::string& log = h_.logs[path];
    // The 1 is the newline. With a limit of 10 and 6 bytes logged, a line of 3 fits exactly and
    // one of 4 rotates. An empty log takes a line of any length, and a limit of 0 means none.
    if (max_bytes != 0 && !log.empty() && log.size() + line.size() + 1 > max_bytes)
        h_.logs[path + ".1"] = std::exchange(log, {});
    log.append(line).append("\n");
    return {};
}

std::string run_with(const std::string& arg, FakeHost& host) {
    host.stdout_console = false;
    host.args = {arg};
    host.exit_status = run_program(host);
    // Output gathers over the host's life, so a second run on the same host returns both outputs.
    return host.stdout_bytes;
}

} // namespace marloven::testing
