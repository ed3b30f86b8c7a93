#include "run/text_mark.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace marloven {

namespace {
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";
constexpr unsigned kReplacement = 0xFFFD; // for a half pair or an odd last byte
constexpr std::size_t kRawChunk = 64 * 1024;

// Whether the head read so far may still grow into mark.
bool may_become(std::string_view head, std::string_view mark) {
    return mark.substr(0, std::min(head.size(), mark.size())) ==
           head.substr(0, std::min(head.size(), mark.size()));
}
} // namespace

Result<> MarkedText::read_mark() {
    // Reads until the head is a mark or can no longer become one; a read cut short leaves
    // what came in head_ for the next call.
    for (;;) {
        const std::string_view head = head_;
        if (head.substr(0, 3) == kUtf8Mark) {
            mark_ = TextMark::utf8;
            out_ = head_.substr(3);
        } else if (head.substr(0, 2) == kLittleEndianMark || head.substr(0, 2) == kBigEndianMark) {
            mark_ = head[0] == '\xFF' ? TextMark::utf16_little_endian : TextMark::utf16_big_endian;
            raw_ = head_.substr(2);
        } else if (!ended_ && (may_become(head, kUtf8Mark) || may_become(head, kLittleEndianMark) ||
                               may_become(head, kBigEndianMark))) {
            char more[3];
            Result<std::size_t> got = file_->read(more, 3 - head_.size());
            if (!got.ok()) return got.failure();
            if (got.value() == 0) ended_ = true;
            head_.append(more, got.value());
            continue;
        } else {
            out_ = head_; // no mark: the bytes as they are
        }
        mark_known_ = true;
        head_.clear();
        return {};
    }
}

void MarkedText::put_code_point(unsigned c) {
    if (c < 0x80) {
        out_ += static_cast<char>(c);
    } else if (c < 0x800) {
        out_ += static_cast<char>(0xC0 | c >> 6);
        out_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out_ += static_cast<char>(0xE0 | c >> 12);
        out_ += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out_ += static_cast<char>(0xF0 | c >> 18);
        out_ += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out_ += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out_ += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Result<> MarkedText::decode_more(std::size_t size) {
    const bool little = mark_ == TextMark::utf16_little_endian;
    while (out_at_ == out_.size() && !ended_) {
        out_.clear();
        out_at_ = 0;
        const std::size_t had = raw_.size();
        raw_.resize(had + std::clamp<std::size_t>(size, 2, kRawChunk));
        Result<std::size_t> got = file_->read(raw_.data() + had, raw_.size() - had);
        raw_.resize(had + (got.ok() ? got.value() : 0));
        if (!got.ok()) return got.failure();
        if (got.value() == 0) {
            ended_ = true;
            if (high_surrogate_ || raw_.size() % 2) put_code_point(kReplacement);
            return {};
        }
        std::size_t at = 0;
        for (; at + 2 <= raw_.size(); at += 2) {
            const unsigned a = static_cast<unsigned char>(raw_[at]);
            const unsigned b = static_cast<unsigned char>(raw_[at + 1]);
            const unsigned unit = little ? (b << 8 | a) : (a << 8 | b);
            if (high_surrogate_) {
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    put_code_point(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
                    high_surrogate_ = 0;
                    continue;
                }
                put_code_point(kReplacement);
                high_surrogate_ = 0;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF)
                high_surrogate_ = unit;
            else
                put_code_point(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit);
        }
        raw_.erase(0, at);
    }
    return {};
}

Result<std::size_t> MarkedText::read(char* buffer, std::size_t size) {
    if (!mark_known_) {
        Result<> known = read_mark();
        if (!known.ok()) return known.failure();
    }
    if (mark_ == TextMark::utf16_little_endian || mark_ == TextMark::utf16_big_endian) {
        Result<> decoded = decode_more(size);
        if (!decoded.ok()) return decoded.failure();
    }
    if (out_at_ < out_.size()) {
        const std::size_t n = std::min(size, out_.size() - out_at_);
        std::memcpy(buffer, out_.data() + out_at_, n);
        out_at_ += n;
        return n;
    }
    if (ended_) return std::size_t{0};
    return file_->read(buffer, size);
}

Result<std::string_view> MarkedText::read_view(char* buffer, std::size_t size) {
    // Past the mark (or the bytes read to look for one), a text that needs no decoding comes
    // as the file gives it.
    const bool decoded =
        mark_ == TextMark::utf16_little_endian || mark_ == TextMark::utf16_big_endian;
    passed_ = false;
    if (!mark_known_ || decoded || out_at_ < out_.size() || ended_)
        return HostFile::read_view(buffer, size);
    passed_ = true;
    return file_->read_view(buffer, size);
}

} // namespace marloven
