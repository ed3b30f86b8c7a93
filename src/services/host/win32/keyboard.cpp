// Console key events, redirected standard input, and the watcher that announces input.
#include "services/host/win32/keyboard.h"

#include "services/host/win32/console_keys.h"
#include "services/host/win32/signals.h"

namespace marloven {

Win32Keyboard::Win32Keyboard(Screen& screen, HANDLE in, bool stdin_console, DWORD in_type)
    : screen_(screen), in_(in), stdin_console_(stdin_console), in_type_(in_type) {
    if (stdin_console_) start_watcher();
}

Win32Keyboard::~Win32Keyboard() {
    if (watcher_.joinable()) {
        SetEvent(stop_.get());
        watcher_.join();
    }
}

KeyPoll Win32Keyboard::poll_key(std::string& key) {
    if (!stdin_console_) return poll_redirected(key);
    read_events();
    if (keys_.empty()) return KeyPoll::none;
    key = keys_.front();
    keys_.pop_front();
    return KeyPoll::key;
}

void Win32Keyboard::wait_for_key(int timeout_ms) {
    screen_.flush();
    if (break_signal_pending()) return;
    if (stdin_console_) {
        read_events();
        if (!keys_.empty()) return;
        HANDLE handles[2] = {in_, break_event()};
        WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(timeout_ms));
        return;
    }
    if (in_type_ != FILE_TYPE_PIPE) return; // a file or a device: data or its end at once
    // A pipe cannot be waited on: look at it in short steps.
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        DWORD available = 0;
        if (!PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr) || available) return;
        if (WaitForSingleObject(break_event(), 20) == WAIT_OBJECT_0) return;
    }
}

void Win32Keyboard::discard_keys() {
    if (!stdin_console_) return;
    FlushConsoleInputBuffer(in_);
    keys_.clear();
}

bool Win32Keyboard::take_break_request() {
    return take_break_signal();
}

bool Win32Keyboard::take_pause_request() {
    if (stdin_console_) read_events();
    bool pause = pause_;
    pause_ = false;
    return pause;
}

AttentionFlag* Win32Keyboard::attention_flag() {
    return marloven::attention_flag();
}

// Takes every event the console holds; keys go to the queue, pause keys to the flag.
void Win32Keyboard::read_events() {
    for (;;) {
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(in_, &count) || count == 0) break;
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!ReadConsoleInputW(in_, records, count < 64 ? count : 64, &got) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
            KeyEvent e{k.bKeyDown != 0, k.wVirtualKeyCode, k.wVirtualScanCode,
                       static_cast<char16_t>(k.uChar.UnicodeChar)};
            std::string key;
            switch (translate_key(e, key)) {
            case KeyAction::key:
                for (WORD r = 0; r < (k.wRepeatCount ? k.wRepeatCount : 1); ++r)
                    keys_.push_back(key);
                break;
            case KeyAction::pause:
                pause_ = true;
                *marloven::attention_flag() = 1;
                break;
            case KeyAction::none: break;
            }
        }
    }
    SetEvent(drained_.get());
}

// One byte of redirected standard input, without waiting.
KeyPoll Win32Keyboard::poll_redirected(std::string& key) {
    if (in_type_ == FILE_TYPE_PIPE) {
        DWORD available = 0;
        if (!PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr))
            return KeyPoll::end_of_input; // the writer has gone
        if (available == 0) return KeyPoll::none;
    }
    char c;
    DWORD got = 0;
    if (!ReadFile(in_, &c, 1, &got, nullptr) || got == 0) return KeyPoll::end_of_input;
    key.assign(1, c);
    return KeyPoll::key;
}

// Announces console input to the break check (Ctrl+S while the run goes on), once per
// arrival: it waits for input, raises the attention flag, then waits until the program has
// taken what came.
void Win32Keyboard::start_watcher() {
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    drained_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    watcher_ = std::thread([this] {
        for (;;) {
            HANDLE input[2] = {stop_.get(), in_};
            if (WaitForMultipleObjects(2, input, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            *marloven::attention_flag() = 1;
            HANDLE taken[2] = {stop_.get(), drained_.get()};
            if (WaitForMultipleObjects(2, taken, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        }
    });
}

} // namespace marloven
