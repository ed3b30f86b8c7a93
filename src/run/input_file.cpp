#include "run/input_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "services/host/common/dos_path.h"
#include "services/run_error.h"

namespace marloven {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kCtrlZ = 26;

// Bytes that stop the copying of a run of ordinary line bytes.
struct StopBytes {
    bool stop[256] = {};
    constexpr StopBytes() { stop[0] = stop[10] = stop[13] = stop[26] = true; }
};
constexpr StopBytes kStop;

// The first byte in [p, end) that stops a line's run of ordinary bytes; end when none.
// Sixteen bytes are tested at a time, and only a block that holds such a byte is looked
// at more closely.
const char* find_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128(),
                  ctrl_z = _mm_set1_epi8(kCtrlZ);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrl_z)));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#else
    // All stop bytes are below 32: a vector test for that, then the bytes of a block that has one.
    using Block = unsigned char __attribute__((vector_size(16)));
    while (end - p >= 16) {
        Block block;
        std::memcpy(&block, p, sizeof block);
        auto low = (block & 0xE0) == 0; // all ones where the byte is below 32
        std::uint64_t lanes[2];
        std::memcpy(lanes, &low, sizeof lanes);
        if (lanes[0] | lanes[1]) break;
        p += 16;
    }
#endif
    while (p < end && !kStop.stop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}
} // namespace

bool valid_file_name(std::string_view name) {
    name.remove_prefix(drive_prefix_length(name));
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
    break_check_();
    if (channel < 1 || channel > 255) fail(kIllegalFunctionCall);
    Channel& ch = channels_[channel];
    if (ch.file) fail(kFileAlreadyOpen);
    if (!valid_file_name(name)) fail(kBadFileName);
    HostResult<std::unique_ptr<HostFile>> opened = host_.open_read(name);
    while (opened.error == kInterrupted) { // a FIFO waiting for its writer
        break_check_();
        opened = host_.open_read(name);
    }
    if (opened.failed()) fail(opened.error);
    ch.file = std::move(opened.value);
    ch.buffer.resize(kBufferSize);
    ch.next = ch.filled = 0;
    ch.ended = false;
}

bool InputChannels::fill(Channel& ch) {
    if (ch.ended) return false;
    if (ch.next < ch.filled) return true;
    HostResult<std::size_t> got = ch.file->read(ch.buffer.data(), ch.buffer.size());
    while (got.error == kInterrupted) { // a FIFO or device waiting for data
        break_check_();
        got = ch.file->read(ch.buffer.data(), ch.buffer.size());
    }
    if (got.failed()) fail(got.error);
    ch.next = 0;
    ch.filled = got.value;
    if (got.value == 0) ch.ended = true;
    return got.value > 0;
}

bool InputChannels::at_end(Channel& ch) {
    if (!fill(ch)) return true;
    if (ch.buffer[ch.next] == kCtrlZ) ch.ended = true;
    return ch.ended;
}

bool InputChannels::at_end(int channel) {
    break_check_();
    return at_end(open_channel(channel));
}

std::string InputChannels::read_line(int channel) {
    std::string spill;
    return std::string(read_line_view(channel, spill));
}

std::string_view InputChannels::read_line_view(int channel, std::string& spill) {
    break_check_();
    Channel& ch = open_channel(channel);
    if (at_end(ch)) fail(kInputPastEnd);
    return read_view(ch, spill);
}

bool InputChannels::next_line(int channel, std::string& spill, std::string_view& line) {
    break_check_();
    Channel& ch = open_channel(channel);
    if (at_end(ch)) return false;
    line = read_view(ch, spill);
    return true;
}

std::string_view InputChannels::read_view(Channel& ch, std::string& spill) {
    const char* data = ch.buffer.data();
    const char* start = data + ch.next;
    const char* end = data + ch.filled;
    // Usually the whole line and its line end lie in the buffer with no byte to drop: the
    // line is then a view of the buffer, valid until the next read.
    const char* stop = find_stop(start, end);
    if (stop + 1 < end && *stop != 0 && static_cast<std::size_t>(stop - start) <= kLongestText) {
        ch.next = static_cast<std::size_t>(stop - data) + 1;
        if (*stop == kCtrlZ) {
            ch.ended = true;
        } else if (*stop == '\r' && stop[1] == '\n') {
            ++ch.next;
        }
        return std::string_view(start, static_cast<std::size_t>(stop - start));
    }
    spill.clear();
    // Dropped NULs count toward the bound too, so that a file of nothing but NULs ends.
    std::size_t dropped = 0;
    while (fill(ch)) {
        data = ch.buffer.data();
        std::size_t i =
            static_cast<std::size_t>(find_stop(data + ch.next, data + ch.filled) - data);
        if (spill.size() + dropped + (i - ch.next) > kLongestText) fail(kOutOfStringSpace);
        spill.append(data + ch.next, i - ch.next);
        ch.next = i;
        if (i == ch.filled) continue;
        char c = data[i];
        if (c == 0) {
            ++ch.next;
            if (spill.size() + ++dropped > kLongestText) fail(kOutOfStringSpace);
            continue;
        }
        if (c == kCtrlZ) {
            ch.ended = true;
            break;
        }
        ++ch.next;
        // A carriage return takes the line feed right after it into the same line end.
        if (c == '\r' && fill(ch) && ch.buffer[ch.next] == '\n') ++ch.next;
        break;
    }
    return spill;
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
