// Input channels 1-255 for sequential text reading: open_input, at_end, read_line and
// close_all. A line ends at a carriage return (with a line feed after it), at a line feed,
// or at the end of the data; the data ends at the end of the file or at a Ctrl-Z byte. A
// byte-order mark at the head of a file is dealt with first (text_mark.h).
// Bytes of value 0 are dropped, but count toward the size of a text: a line of more bytes
// than a text can hold fails with error 14 as soon as it grows past that size, so a huge
// line is never held in memory and a file of nothing but NULs ends. A read or open that
// waits (a FIFO, a device) makes the break check between short waits. A file the host
// reads ahead (a large regular file) is read as if it were not: what it read ahead is
// forgotten before a command runs and after a pause.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "run/line_skip.h"
#include "run/text_mark.h"
#include "services/break_check.h"
#include "services/host/host.h"

namespace marloven {

class InputChannels {
  public:
    InputChannels(Drives& drives, BreakCheck& check) : drives_(drives), break_check_(check) {}

    void open_input(std::string_view name, int channel);
    bool at_end(int channel);
    std::string read_line(int channel);
    // Like read_line, without copying: a view of the channel's buffer, or of spill when the
    // line had to be put together. Valid until the next read.
    std::string_view read_line_view(int channel, std::string& spill);
    // at_end and read_line_view in one: false at the end of the data, else the next line.
    bool next_line(int channel, std::string& spill, std::string_view& line);
    // Like next_line, but only a line whose first five bytes (once its NUL bytes are
    // dropped) are a date form due on key (a day's "MM-DD", date_forms.h) is handed out; the
    // others are read past without being put together.
    bool next_line_due(int channel, std::string_view key, std::string& spill,
                       std::string_view& line);
    // The byte-order mark the channel's file began with (its first bytes are read for it).
    TextMark text_mark(int channel);
    // Before the run does what may change an open file (a command that copies onto the
    // schedule): what the files have read ahead of the lines handed out is forgotten, so
    // that the lines after them are read as the file holds them then.
    void drop_read_ahead();
    void close_all();

  private:
    struct Channel {
        std::unique_ptr<MarkedText> file;
        std::unique_ptr<char[]> buffer; // kBufferSize bytes, not cleared: read fills them
        // The bytes of the last read: in buffer, or in one the file read ahead into.
        const char* data = nullptr;
        std::size_t next = 0, filled = 0;
        bool ended = false;
        unsigned pauses_seen = 0; // the break check's pauses when the last read was made
        // The day the file's reading threads pass over lines for, as they read the chunks
        // (next_line_due), and what they found in the chunk of the last read.
        std::string looked_for;
        ChunkNote note;
    };
    Channel& open_channel(int channel);
    bool fill(Channel& ch); // false at the end of the data
    bool at_end(Channel& ch);
    std::string_view read_view(Channel& ch, std::string& spill); // a line is known to follow

    Drives& drives_;
    BreakCheck& break_check_;
    std::array<Channel, 256> channels_;
    int highest_opened_ = 0; // no channel above it was ever opened (the rest need no look)
};

// 64 ("Bad file name") when the name holds a character no file name may hold.
bool valid_file_name(std::string_view name);

} // namespace marloven
