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
    if (keys_.empty()) take_events(true);
    if (keys_.empty()) return KeyPoll::none;
    key = keys_.front();
    keys_.pop_front();
    return KeyPoll::key;
}

void Win32Keyboard::wait_for_key(int timeout_ms) {
    screen_.flush();
    if (break_signal_pending()) return;
    if (stdin_console_) {
        if (!keys_.empty()) return;
        // Releases and the like go first: the input handle is signalled while any event is
        // there, so a wait behind one would end at once, again and again.
        take_events(false);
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
    left_ = 0;
}

bool Win32Keyboard::take_break_request() {
    return take_break_signal();
}

bool Win32Keyboard::take_pause_request() {
    if (stdin_console_) take_events(false);
    bool pause = pause_;
    pause_ = false;
    return pause;
}

AttentionFlag* Win32Keyboard::attention_flag() {
    return marloven::attention_flag();
}

// Takes the events at the front of the console's input that are no keystroke (releases,
// modifier keys alone, mouse, focus and size events) and the pause keys among them, up to
// the first keystroke; with take_key and no keystroke queued that keystroke too. Everything
// from there on stays in the console's input, for the program that reads it next: the
// events are peeked at, and only those taken are read.
void Win32Keyboard::take_events(bool take_key) {
    INPUT_RECORD records[256];
    DWORD seen = 0, taken = 0; // in the last look
    for (;;) {
        seen = taken = 0;
        if (!PeekConsoleInputW(in_, records, 256, &seen) || seen == 0) break;
        bool keystroke = false;
        for (; taken < seen && !keystroke; ++taken) {
            if (records[taken].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& k = records[taken].Event.KeyEvent;
            KeyEvent e{k.bKeyDown != 0, k.wVirtualKeyCode, k.wVirtualScanCode,
                       static_cast<char16_t>(k.uChar.UnicodeChar)};
            std::string key;
            KeyAction action = translate_key(e, key);
            if (action == KeyAction::pause) {
                pause_ = true;
                *marloven::attention_flag() = 1;
            } else if (action == KeyAction::key) {
                keystroke = true;
                if (!take_key || !keys_.empty()) break; // left where it is
                for (WORD r = 0; r < (k.wRepeatCount ? k.wRepeatCount : 1); ++r)
                    keys_.push_back(key);
            }
        }
        for (DWORD read = 0; read < taken;) {
            DWORD got = 0;
            if (!ReadConsoleInputW(in_, records, taken - read, &got) || got == 0) break;
            read += got;
        }
        if (keystroke || taken < 256) break;
    }
    // What stays of the last look is known to the program: the watcher raises the attention
    // flag only for events beyond it.
    left_ = seen - taken;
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
// arrival: it waits for input, raises the attention flag when the events are others than the
// program left at its last look (more, or fewer when a command has read some), then waits
// until the program has looked again. Events the
// program left (keys typed ahead) keep the input handle signalled: then it looks at their
// count in short steps instead of waiting on the handle.
void Win32Keyboard::start_watcher() {
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    drained_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    watcher_ = std::thread([this] {
        for (;;) {
            HANDLE input[2] = {stop_.get(), in_};
            if (WaitForMultipleObjects(2, input, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            DWORD count = 0;
            if (GetNumberOfConsoleInputEvents(in_, &count) && count != 0 && count == left_) {
                if (WaitForSingleObject(stop_.get(), 50) == WAIT_OBJECT_0) return;
                continue;
            }
            *marloven::attention_flag() = 1;
            HANDLE taken[2] = {stop_.get(), drained_.get()};
            if (WaitForMultipleObjects(2, taken, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        }
    });
}

} // namespace marloven
