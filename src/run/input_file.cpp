#include "run/input_file.h"

#include <cstring>

#include "services/run_error.h"

namespace marloven {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kCtrlZ = 26;

// Bytes that stop the copying of a run of ordinary line bytes.
struct StopBytes {
    bool stop[256] = {};
    constexpr StopBytes() {
        stop[0] = stop[10] = stop[13] = stop[26] = true;
    }
};
constexpr StopBytes kStop;
} // namespace

bool valid_file_name(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    for (unsigned char c : name) {
        if (c < 32 || c == 127) return false;
        if (std::strchr("*?\"+,:;<=>[]|", c)) return false;
    }
    return true;
}

InputChannels::Channel& InputChannels::open_channel(int channel) {
    if (channel < 1 || channel > 255 || !channels_[channel].file) fail(kInputPastEnd);
    return channels_[channel];
}

void InputChannels::open_input(std::string_view name, int channel) {
    check_();
    if (channel < 1 || channel > 255) fail(kIllegalFunctionCall);
    Channel& ch = channels_[channel];
    if (ch.file) fail(kFileAlreadyOpen);
    if (!valid_file_name(name)) fail(kBadFileName);
    int error = 0;
    std::unique_ptr<HostFile> file = host_.open_read(name, error);
    if (!file) fail(error ? error : kFileNotFound);
    ch.file = std::move(file);
    ch.buffer.resize(kBufferSize);
    ch.next = ch.filled = 0;
    ch.ended = false;
}

bool InputChannels::fill(Channel& ch) {
    if (ch.ended) return false;
    if (ch.next < ch.filled) return true;
    int error = 0;
    long got;
    do {
        got = ch.file->read(ch.buffer.data(), ch.buffer.size(), error);
    } while (got < 0 && error == 0);
    if (got < 0) fail(error);
    ch.next = 0;
    ch.filled = static_cast<std::size_t>(got);
    if (got == 0) ch.ended = true;
    return got > 0;
}

bool InputChannels::at_end(Channel& ch) {
    if (!fill(ch)) return true;
    if (ch.buffer[ch.next] == kCtrlZ) ch.ended = true;
    return ch.ended;
}

bool InputChannels::at_end(int channel) {
    check_();
    return at_end(open_channel(channel));
}

std::string InputChannels::read_line(int channel) {
    std::string line;
    read_line_into(channel, line);
    return line;
}

void InputChannels::read_line_into(int channel, std::string& line) {
    check_();
    Channel& ch = open_channel(channel);
    line.clear();
    if (at_end(ch)) fail(kInputPastEnd);
    while (fill(ch)) {
        const char* data = ch.buffer.data();
        std::size_t i = ch.next;
        while (i < ch.filled && !kStop.stop[static_cast<unsigned char>(data[i])])
            ++i;
        if (line.size() + (i - ch.next) > kLongestText) fail(kOutOfStringSpace);
        line.append(data + ch.next, i - ch.next);
        ch.next = i;
        if (i == ch.filled) continue;
        char c = data[i];
        if (c == 0) {
            ++ch.next; // dropped
            continue;
        }
        if (c == kCtrlZ) {
            ch.ended = true;
            return;
        }
        ++ch.next;
        // A carriage return takes the line feed right after it into the same line end.
        if (c == '\r' && fill(ch) && ch.buffer[ch.next] == '\n') ++ch.next;
        return;
    }
}

void InputChannels::close_all() {
    for (Channel& ch : channels_) {
        ch.file.reset();
        ch.buffer.clear();
        ch.buffer.shrink_to_fit();
        ch.next = ch.filled = 0;
        ch.ended = false;
    }
}

} // namespace marloven
