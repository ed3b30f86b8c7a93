#include "services/break_check.h"

#include "services/run_error.h"

namespace marloven {

namespace {
// Ins does not end a pause (the lock keys and Alt never reach a terminal program).
bool ends_pause(const std::string& key) {
    return !(key.size() == 2 && key[0] == '\0' && key[1] == kInsertScanCode);
}
} // namespace

void BreakCheck::hold_while_paused() {
    ++pauses_;
    screen_.flush();
    for (;;) {
        if (keys_.take_break_request()) return; // a break while paused only ends the pause
        keys_.take_pause_request();             // a second pause key changes nothing
        std::string key;
        KeyPoll got = keys_.poll_key(key);
        if (got == KeyPoll::key && ends_pause(key)) return;
        if (got == KeyPoll::end_of_input) return;
        if (got == KeyPoll::key) continue;
        keys_.wait_for_key(100);
    }
}

void BreakCheck::look() {
    if (attention_) attention_->store(0);
    if (keys_.take_pause_request()) hold_while_paused();
    if (keys_.take_break_request()) throw BreakRequest{};
}

} // namespace marloven
