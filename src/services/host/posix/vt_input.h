// Turns the bytes a terminal sends for the keyboard into keystrokes: an ordinary key as
// one code page 437 character, a cursor, editing or function key as code 0 and its PC scan
// code. Ctrl+S is taken out as a pause request. A sequence it does not know is still one
// keystroke (code 0, 0).
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace marloven {

class KeyDecoder {
  public:
    // Adds bytes read from the terminal and decodes every complete keystroke in them.
    void feed(std::string_view bytes);
    // Decodes a lone ESC (or an unfinished sequence) that no more bytes followed.
    void flush_pending();
    bool has_pending() const { return !pending_.empty(); }

    bool empty() const { return keys_.empty(); }
    std::string take();
    void clear();
    // Drops the keystrokes decoded, keeping an unfinished sequence.
    void clear_keys() {
        keys_.clear();
        raw_.clear();
    }
    // The bytes of every keystroke not taken (and of an unfinished sequence), as the terminal
    // sent them, in order; the decoder is left empty. For giving keys typed ahead back.
    std::string take_untaken_bytes();
    bool take_pause_request();
    bool pause_pending() const { return pause_; }
    // A cursor-position report ("ESC [ row ; col R") that a query which timed out still has
    // coming: dropped when it arrives, never taken for a keystroke. reports_awaited() counts
    // those not yet arrived.
    void await_cursor_report() { ++awaited_reports_; }
    int reports_awaited() const { return awaited_reports_; }

  private:
    void decode();
    // A keystroke decoded from size bytes of pending_ at from.
    void add(std::string key, std::size_t from, std::size_t size);
    std::string pending_;
    std::deque<std::string> keys_;
    std::deque<std::string> raw_; // each keystroke's bytes
    bool pause_ = false;
    int awaited_reports_ = 0;
};

} // namespace marloven
