// The keyboard on a POSIX host: keys from the terminal (decoded, Ctrl+S taken out as the
// pause key) when standard input is one, else standard input a byte at a time; Ctrl+C as
// SIGINT.
#pragma once

#include <string>

#include "services/host/host.h"
#include "services/host/posix/terminal.h"

namespace marloven {

class PosixKeyboard final : public Keyboard {
  public:
    PosixKeyboard(Terminal& terminal, bool stdin_console)
        : terminal_(terminal), stdin_console_(stdin_console) {}

    bool stdin_is_console() const override { return stdin_console_; }
    KeyPoll poll_key(std::string& key) override;
    void wait_for_key(int timeout_ms) override;
    void discard_keys() override;
    bool take_break_request() override;
    bool take_pause_request() override;
    AttentionFlag* attention_flag() override;

  private:
    Terminal& terminal_;
    bool stdin_console_;
};

} // namespace marloven
