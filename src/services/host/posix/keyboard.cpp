/*
 * Sends key polling, waiting and discarding to the terminal when standard input is a console, else
 * to the redirected-input functions; breaks come from the signal code either way.
 */
#include "services/host/posix/keyboard.h"

#include "services/host/posix/redirected_input.h"
#include "services/host/posix/signals.h"

namespace marloven {

KeyPoll PosixKeyboard::poll_key(std::string& key) {
    if (stdin_console_) {
        if (terminal_.poll_key(key)) return KeyPoll::key;
        // Asked only after no key was found, so a key at hand comes before the end.
        return terminal_.input_ended() ? KeyPoll::end_of_input : KeyPoll::none;
    }
    return poll_redirected_key(key);
}

void PosixKeyboard::wait_for_key(int timeout_ms) {
    terminal_.flush();
    if (stdin_console_) {
        terminal_.wait_for_key(timeout_ms);
        return;
    }
    wait_for_redirected_input(timeout_ms);
}

// Redirected input is left untouched, so none of its bytes are lost here.
void PosixKeyboard::discard_keys() {
    if (stdin_console_) terminal_.discard_keys();
}

bool PosixKeyboard::take_break_request() {
    return take_break_signal();
}

bool PosixKeyboard::take_pause_request() {
    // What the terminal has sent since the last look, up to a keystroke; Ctrl+S among it.
    if (stdin_console_) terminal_.read_pending_keys();
    return terminal_.take_pause_request();
}

AttentionFlag* PosixKeyboard::attention_flag() {
    // Without the qualifier the name would find this method, which would call itself without end.
    return marloven::attention_flag();
}

} // namespace marloven
