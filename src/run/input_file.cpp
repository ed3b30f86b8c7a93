#include "run/input_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "run/date_forms.h"
#include "run/line_skip.h"
#include "services/run_error.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {
constexpr std::size_t kBufferSize = 128 * 1024;
constexpr char kCtrlZ = 26;

// Bytes that stop the copying of a run of ordinary line bytes.
struct StopBytes {
    bool stop[256] = {};
    constexpr StopBytes() { stop[0] = stop[10] = stop[13] = stop[26] = true; }
};
constexpr StopBytes kStop;

// The first byte in [p, end) that stops a line's run of ordinary bytes; end when none.
// Sixteen bytes are tested at a time for a byte below 32 (all four stop bytes are), and
// only those are looked up.
[[gnu::always_inline]] inline const char* find_stop(const char* p, const char* end) {
    auto first_stop = [](const char* block, unsigned low) -> const char* {
        for (; low; low &= low - 1) {
            const char* at = block + __builtin_ctz(low);
            if (kStop.stop[static_cast<unsigned char>(*at)]) return at;
        }
        return nullptr;
    };
#if defined(__SSE2__)
    const __m128i below_32 = _mm_set1_epi8(31);
    auto low_bits = [&](__m128i v) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, below_32), below_32)));
    };
    // 32 bytes a step while there is no byte below 32 among them.
    for (; end - p >= 32; p += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        if (!low_bits(_mm_min_epu8(a, b))) continue;
        const unsigned low = low_bits(a) | low_bits(b) << 16;
        if (const char* at = first_stop(p, low)) return at;
    }
    for (; end - p >= 16; p += 16) {
        const unsigned low = low_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (low)
            if (const char* at = first_stop(p, low)) return at;
    }
#else
    using Block = unsigned char __attribute__((vector_size(16)));
    for (; end - p >= 16; p += 16) {
        Block block;
        std::memcpy(&block, p, sizeof block);
        auto low = (block & 0xE0) == 0; // all ones where the byte is below 32
        unsigned char lanes[16];
        std::memcpy(lanes, &low, sizeof lanes);
        unsigned bits = 0;
        for (int i = 0; i < 16; ++i)
            bits |= static_cast<unsigned>(lanes[i] & 1) << i;
        if (bits)
            if (const char* at = first_stop(p, bits)) return at;
    }
#endif
    while (p < end && !kStop.stop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The pass over the lines not due on key (a chunk look, run by the thread that read the
// chunk): from the start of the first line that begins in the chunk, where read_view leaves
// the reader after the line that runs into the chunk, to where skip_lines stops.
ChunkNote pass_over_lines(std::string_view chunk, std::string_view key) {
    const char* data = chunk.data();
    const char* end = data + chunk.size();
    const char* p = data;
    while (p < end && *p != '\n' && *p != '\r')
        ++p;
    if (p == end || (*p == '\r' && p + 1 == end)) return {}; // no line end, or not yet whole
    p += *p == '\r' && p[1] == '\n' ? 2 : 1;
    return {static_cast<std::size_t>(p - data),
            static_cast<std::size_t>(skip_lines(p, end, key) - data)};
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
    Result<std::unique_ptr<HostFile>> opened = drives_.open_read(name);
    while (opened.interrupted()) { // a FIFO waiting for its writer
        break_check_();
        opened = drives_.open_read(name);
    }
    if (!opened.ok()) fail(opened.failure().number);
    ch.file = std::make_unique<MarkedText>(std::move(opened).value());
    highest_opened_ = std::max(highest_opened_, channel);
    // Left uncleared, so that only the pages a read fills are ever touched.
    if (!ch.buffer) ch.buffer.reset(new char[kBufferSize]);
    ch.data = nullptr;
    ch.next = ch.filled = 0;
    ch.ended = false;
    ch.pauses_seen = break_check_.pauses();
    ch.looked_for.clear();
    ch.note = {};
}

bool InputChannels::fill(Channel& ch) {
    if (ch.ended) return false;
    if (ch.next < ch.filled) return true;
    // A pause held the run, and the file may have been changed meanwhile.
    if (ch.pauses_seen != break_check_.pauses()) {
        ch.pauses_seen = break_check_.pauses();
        ch.file->drop_read_ahead();
    }
    Result<std::string_view> got = ch.file->read_view(ch.buffer.get(), kBufferSize);
    while (got.interrupted()) { // a FIFO or device waiting for data
        break_check_();
        got = ch.file->read_view(ch.buffer.get(), kBufferSize);
    }
    if (!got.ok()) fail(got.failure().number);
    ch.next = 0;
    ch.data = got.value().data();
    ch.filled = got.value().size();
    ch.note = ch.file->last_note();
    if (ch.filled == 0) ch.ended = true;
    return ch.filled > 0;
}

bool InputChannels::at_end(Channel& ch) {
    if (!fill(ch)) return true;
    if (ch.data[ch.next] == kCtrlZ) ch.ended = true;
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

bool InputChannels::next_line_due(int channel, std::string_view key, std::string& spill,
                                  std::string_view& line) {
    break_check_();
    Channel& ch = open_channel(channel);
    if (ch.looked_for != key) {
        // The chunks read from now on are passed over on the threads that read them.
        ch.looked_for.assign(key);
        ch.note = {};
        ch.file->look_at_chunks(pass_over_lines, key);
    }
    for (;;) {
        if (at_end(ch)) return false;
        // Whole lines in the buffer, each with its line end and a byte after it and no byte
        // to drop, are passed over here; the rest take the way of read_line.
        const char* data = ch.data;
        const char* p = data + ch.next;
        const char* end = data + ch.filled;
        for (;;) {
            // Where the reading thread passed over the lines already, from the same place
            // to the same end, its result stands for the pass here.
            p = static_cast<std::size_t>(p - data) == ch.note.from ? data + ch.note.to
                                                                   : skip_lines(p, end, key);
            const char* stop = find_stop(p, end);
            if (stop + 1 >= end || (*stop != '\r' && *stop != '\n') ||
                static_cast<std::size_t>(stop - p) > kLongestText)
                break;
            std::string_view found(p, static_cast<std::size_t>(stop - p));
            p = stop + (*stop == '\r' && stop[1] == '\n' ? 2 : 1);
            if (date_due(found, key)) {
                ch.next = static_cast<std::size_t>(p - data);
                line = found;
                return true;
            }
        }
        ch.next = static_cast<std::size_t>(p - data);
        if (at_end(ch)) return false;
        line = read_view(ch, spill);
        if (date_due(line, key)) return true;
        break_check_();
    }
}

std::string_view InputChannels::read_view(Channel& ch, std::string& spill) {
    const char* data = ch.data;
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
        data = ch.data;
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
        if (c == '\r' && fill(ch) && ch.data[ch.next] == '\n') ++ch.next;
        break;
    }
    return spill;
}

TextMark InputChannels::text_mark(int channel) {
    Channel& ch = open_channel(channel);
    fill(ch);
    return ch.file->mark();
}

void InputChannels::drop_read_ahead() {
    for (int channel = 1; channel <= highest_opened_; ++channel)
        if (Channel& ch = channels_[static_cast<std::size_t>(channel)]; ch.file)
            ch.file->drop_read_ahead();
}

void InputChannels::close_all() {
    for (Channel& ch : channels_) {
        ch.file.reset();
        ch.buffer.reset();
        ch.data = nullptr;
        ch.next = ch.filled = 0;
        ch.ended = false;
        ch.looked_for.clear();
        ch.note = {};
    }
}

} // namespace marloven
