// The keyboard on Windows: console key events (console_keys.h) when standard input is the
// console, Ctrl+S and Pause taken out as the pause key; else standard input a byte at a
// time. A watcher thread raises the attention flag when console input arrives, so that the
// break check sees Ctrl+S while the run goes on; Ctrl+C is the console control's
// (signals.h).
#pragma once

#include <windows.h>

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
    void read_events();
    KeyPoll poll_redirected(std::string& key);
    void start_watcher();

    Screen& screen_;
    HANDLE in_;
    bool stdin_console_;
    DWORD in_type_;
    std::deque<std::string> keys_;
    bool pause_ = false;
    Handle stop_, drained_;
    std::thread watcher_;
};

} // namespace marloven
