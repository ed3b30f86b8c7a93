#include "services/host/posix/vt_input.h"

#include "services/host/common/cp437.h"
#include "services/host/common/utf8_name.h"
#include "services/host/host.h"

namespace marloven {

namespace {
constexpr char kEsc = 0x1b;
constexpr char kCtrlS = 0x13;

std::string extended(int scan) {
    return std::string(1, '\0') + static_cast<char>(scan);
}

// Scan code for the final byte of "ESC [ ... X" or "ESC O X".
int scan_for_final(char final) {
    switch (final) {
    case 'A': return 0x48; // Up
    case 'B': return 0x50; // Down
    case 'C': return 0x4D; // Right
    case 'D': return 0x4B; // Left
    case 'H': return 0x47; // Home
    case 'F': return 0x4F; // End
    case 'P': return 0x3B; // F1
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E; // F4
    default: return 0;
    }
}

// Scan code for "ESC [ n ~".
int scan_for_tilde(int n) {
    switch (n) {
    case 1:
    case 7: return 0x47; // Home
    case 2: return kInsertScanCode;
    case 3: return 0x53; // Del
    case 4:
    case 8: return 0x4F;  // End
    case 5: return 0x49;  // PgUp
    case 6: return 0x51;  // PgDn
    case 11: return 0x3B; // F1 .. F4
    case 12: return 0x3C;
    case 13: return 0x3D;
    case 14: return 0x3E;
    case 15: return 0x3F; // F5
    case 17: return 0x40;
    case 18: return 0x41;
    case 19: return 0x42;
    case 20: return 0x43;
    case 21: return 0x44; // F10
    case 23: return 0x85; // F11
    case 24: return 0x86; // F12
    default: return 0;
    }
}

} // namespace

namespace {
// "digits ; digits" between from and to: the parameters of a cursor-position report.
bool is_cursor_report(const std::string& text, std::size_t from, std::size_t to) {
    std::size_t semicolon = text.find(';', from);
    if (semicolon == std::string::npos || semicolon >= to || semicolon == from ||
        semicolon + 1 == to)
        return false;
    for (std::size_t k = from; k < to; ++k)
        if (k != semicolon && (text[k] < '0' || text[k] > '9')) return false;
    return true;
}
} // namespace

void KeyDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    decode();
}

void KeyDecoder::decode() {
    std::size_t i = 0;
    while (i < pending_.size()) {
        unsigned char c = static_cast<unsigned char>(pending_[i]);
        if (c == kCtrlS) {
            pause_ = true;
            ++i;
            continue;
        }
        if (c == kEsc) {
            if (i + 1 >= pending_.size()) break; // may be the start of a sequence
            char kind = pending_[i + 1];
            if (kind != '[' && kind != 'O') { // ESC then another key: ESC on its own
                add(std::string(1, kEsc), i, 1);
                ++i;
                continue;
            }
            // Parameters and intermediates, then one final byte in 0x40-0x7E.
            std::size_t j = i + 2;
            while (j < pending_.size() && (pending_[j] < 0x40 || pending_[j] > 0x7E))
                ++j;
            if (j >= pending_.size()) break; // unfinished
            char final = pending_[j];
            if (final == 'R' && awaited_reports_ > 0 && is_cursor_report(pending_, i + 2, j)) {
                --awaited_reports_; // a late answer to a query, not a key
                i = j + 1;
                continue;
            }
            int scan = 0;
            if (final == '~') {
                int n = 0;
                for (std::size_t k = i + 2; k < j && pending_[k] >= '0' && pending_[k] <= '9'; ++k)
                    n = n * 10 + (pending_[k] - '0');
                scan = scan_for_tilde(n);
            } else {
                scan = scan_for_final(final);
            }
            add(extended(scan), i, j + 1 - i);
            i = j + 1;
            continue;
        }
        std::size_t len = utf8_lead_length(c);
        if (len > 1) {
            if (i + len > pending_.size()) break; // rest of the character still to come
            int code = cp437_from_utf8(std::string_view(pending_).substr(i, len));
            add(std::string(1, static_cast<char>(code < 0 ? '?' : code)), i, len);
            i += len;
            continue;
        }
        // The terminal turns Enter's carriage return into a line end (ICRNL, kept so that keys
        // typed ahead reach the next program as typed): it is the Enter key.
        add(std::string(1, c == '\n' ? '\r' : static_cast<char>(c)), i, 1);
        ++i;
    }
    pending_.erase(0, i);
}

void KeyDecoder::flush_pending() {
    if (pending_.empty()) return;
    if (pending_[0] == kEsc) {
        // A lone ESC is the Esc key; an unfinished sequence is one unknown keystroke.
        add(pending_.size() == 1 ? std::string(1, kEsc) : extended(0), 0, pending_.size());
    } else {
        add("?", 0, pending_.size());
    }
    pending_.clear();
}

void KeyDecoder::add(std::string key, std::size_t from, std::size_t size) {
    keys_.push_back(std::move(key));
    raw_.push_back(pending_.substr(from, size));
}

std::string KeyDecoder::take() {
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    raw_.pop_front();
    return key;
}

std::string KeyDecoder::take_untaken_bytes() {
    std::string bytes;
    for (const std::string& r : raw_)
        bytes += r;
    bytes += pending_;
    clear();
    return bytes;
}

void KeyDecoder::clear() {
    keys_.clear();
    raw_.clear();
    pending_.clear();
}

bool KeyDecoder::take_pause_request() {
    bool p = pause_;
    pause_ = false;
    return p;
}

} // namespace marloven
