#include "support/fake_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace marloven::testing {

FakeHost::FakeHost(ScreenSize size, CellPos cursor)
    : cursor_answer(cursor), size_(size), screen_(size.cols * size.rows) {
    set_clock(10, 0, 0, 200);
}

void FakeHost::set_clock(int hour, int minute, int second, int millisecond) {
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
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

void FakeHost::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    if (row < 1 || row > size_.rows || col < 1 || col > size_.cols) {
        throw std::out_of_range("put_cell outside the screen");
    }
    screen_[(row - 1) * size_.cols + col - 1] = {ch, attr};
    if (on_put) on_put(row, col, ch);
}

void FakeHost::scroll_print_area(std::uint8_t attr) {
    ++scrolls;
    const int bottom = print_area_bottom;
    for (int row = 1; row < bottom; ++row)
        for (int col = 1; col <= size_.cols; ++col)
            screen_[(row - 1) * size_.cols + col - 1] = cell(row + 1, col);
    for (int col = 1; col <= size_.cols; ++col)
        screen_[(bottom - 1) * size_.cols + col - 1] = {' ', attr};
}

void FakeHost::clear_print_area(std::uint8_t attr) {
    for (int row = 1; row <= print_area_bottom; ++row)
        for (int col = 1; col <= size_.cols; ++col)
            screen_[(row - 1) * size_.cols + col - 1] = {' ', attr};
}

KeyPoll FakeHost::poll_key(std::string& key) {
    auto it = std::find_if(timed_keys_.begin(), timed_keys_.end(),
                           [this](const auto& k) { return due(k.first); });
    if (it != timed_keys_.end()) {
        key = it->second;
        timed_keys_.erase(it);
        return KeyPoll::key;
    }
    if (!stdin_console && input_ends && timed_keys_.empty()) return KeyPoll::end_of_input;
    return KeyPoll::none;
}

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

void FakeHost::wait_for_key(int timeout_ms) {
    for (const auto& k : timed_keys_)
        if (due(k.first)) return;
    long next = next_event_after_now();
    long until = elapsed_ms() + timeout_ms;
    if (next >= 0 && next < until) until = next;
    clock_ms_ = start_ms_ + until;
}

void FakeHost::discard_keys() {
    timed_keys_.erase(std::remove_if(timed_keys_.begin(), timed_keys_.end(),
                                     [this](const auto& k) { return due(k.first); }),
                      timed_keys_.end());
}

bool FakeHost::take_due(std::vector<long>& times) {
    auto it = std::find_if(times.begin(), times.end(), [this](long at) { return due(at); });
    if (it == times.end()) return false;
    times.erase(it);
    return true;
}

bool FakeHost::take_break_request() {
    return take_due(timed_breaks_);
}

bool FakeHost::take_pause_request() {
    return take_due(timed_pauses_);
}

LocalTime FakeHost::local_time() {
    long ms = clock_ms_;
    LocalTime t;
    t.year = year_;
    t.month = month_;
    t.day = day_;
    t.millisecond = static_cast<int>(ms % 1000);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.hour = static_cast<int>(ms / 3600000 % 24);
    return t;
}

std::optional<std::string> FakeHost::environment(std::string_view name) const {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
}

Result<std::string> FakeHost::current_directory() {
    if (no_directory) return Failure::error(kDeviceUnavailable);
    std::string text(1, drive);
    return text + ":\\" + drives[drive];
}

Result<> FakeHost::change_drive(char letter) {
    if (!drives.count(letter)) return Failure::error(kDeviceUnavailable);
    drive = letter;
    return {};
}

namespace {
class MemoryFile : public HostFile {
  public:
    MemoryFile(std::string data, std::size_t read_size)
        : data_(std::move(data)), read_size_(read_size) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t n = std::min({size, data_.size() - at_, read_size_});
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    std::string data_;
    std::size_t read_size_;
    std::size_t at_ = 0;
};
} // namespace

Result<std::unique_ptr<HostFile>> FakeHost::open_read(std::string_view dos_name) {
    std::string key(1, drive);
    key += ":";
    key += dos_name;
    if (auto e = open_errors.find(key); e != open_errors.end())
        return Failure::error(static_cast<ErrorNumber>(e->second));
    auto it = files.find(key);
    if (it == files.end()) return Failure::error(kFileNotFound);
    return std::unique_ptr<HostFile>(std::make_unique<MemoryFile>(it->second, read_size));
}

Result<int> FakeHost::run_command(std::string_view text) {
    commands.emplace_back(text);
    if (command_start_error) return Failure::error(static_cast<ErrorNumber>(command_start_error));
    return command_result(commands.back());
}

} // namespace marloven::testing
