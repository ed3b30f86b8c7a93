// The byte-order mark at the head of a text file, as Windows editors write one: after a
// UTF-8 mark the text is read as it stands, and a UTF-16 file (either byte order, with its
// mark) is read as the text it holds, in UTF-8, so that its lines and names reach the
// reader as a UTF-8 editor would have written them. A file without a mark is read byte for
// byte, as ever.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "services/host/host.h"

namespace marloven {

enum class TextMark { none, utf8, utf16_little_endian, utf16_big_endian };

// A file read through its mark: the mark is known after the first read.
class MarkedText final : public HostFile {
  public:
    explicit MarkedText(std::unique_ptr<HostFile> file) : file_(std::move(file)) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override;
    Result<std::string_view> read_view(char* buffer, std::size_t size) override;
    void drop_read_ahead() override { file_->drop_read_ahead(); }
    void look_at_chunks(ChunkLook look, std::string_view words) override {
        file_->look_at_chunks(look, words);
    }
    // The file's notes hold for the bytes it handed out as they stand.
    ChunkNote last_note() const override { return passed_ ? file_->last_note() : ChunkNote{}; }
    TextMark mark() const { return mark_; }

  private:
    Result<> read_mark();
    Result<> decode_more(std::size_t size); // UTF-16: at least one byte into out_, or ended_
    void put_code_point(unsigned c);

    std::unique_ptr<HostFile> file_;
    TextMark mark_ = TextMark::none;
    bool mark_known_ = false;
    bool ended_ = false;
    bool passed_ = false; // the last read_view handed out the file's own bytes
    std::string head_;    // the first bytes, while the mark is not yet known
    std::string out_;     // bytes read or decoded, not yet handed out
    std::size_t out_at_ = 0;
    std::string raw_;             // UTF-16: bytes read, an odd one left over
    unsigned high_surrogate_ = 0; // UTF-16: the first half of a pair, waiting for its second
};

} // namespace marloven
