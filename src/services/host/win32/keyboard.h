// The keyboard on Windows: console key events (console_keys.h) when standard input is the
// console, Ctrl+S and Pause taken out as the pause key; else standard input a byte at a
// time. Console input is read only as far as it is used: a keystroke when one is asked for,
// and on the way to it whatever is no keystroke; the keys behind it stay in the console's
// input, typed ahead for the next program, as a program that reads nothing leaves them. A
// pause key behind a keystroke waiting there is seen once that keystroke has been taken. A watcher
// thread raises the attention flag when console input arrives, so that the break check sees Ctrl+S
// while the run goes on; Ctrl+C is the console control's (signals.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "services/host/host.h"
#include "services/host/win32/handle.h"

namespace marloven {

class Win32Keyboard final : public Keyboard {
  public:
    // in: standard input; stdin_console: it is the console; in_type: its GetFileType when
    // it is not. The screen is flushed before every wait.
    Win32Keyboard(Screen& screen, HANDLE in, bool stdin_console, DWORD in_type);
    ~Win32Keyboard() override;

    bool stdin_is_console() const override { return stdin_console_; }
    KeyPoll poll_key(std::string& key) override;
    void wait_for_key(int timeout_ms) override;
    void discard_keys() override;
    bool take_break_request() override;
    bool take_pause_request() override;
    AttentionFlag* attention_flag() override;

  private:
    void take_events(bool take_key);
    KeyPoll poll_redirected(std::string& key);
    void start_watcher();

    Screen& screen_;
    HANDLE in_;
    bool stdin_console_;
    DWORD in_type_;
    std::deque<std::string> keys_;
    bool pause_ = false;
    std::atomic<DWORD> left_{0}; // events left in the console's input at the last look
    Handle stop_, drained_;
    std::thread watcher_;
};

} // namespace marloven
