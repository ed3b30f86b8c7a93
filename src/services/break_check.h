// The break check made before every service operation and at every pass of every loop:
// it holds the run while the user has paused it (Ctrl+S) and turns a break request
// (Ctrl+C) into a BreakRequest that ends the run.
#pragma once

#include "services/host/host.h"

namespace marloven {

class BreakCheck {
  public:
    BreakCheck(Keyboard& keys, Screen& screen)
        : keys_(keys), screen_(screen), attention_(keys.attention_flag()) {}
    // Cheap unless the host has flagged that a request may have come.
    void operator()() {
        if (!attention_ || attention_->load()) look();
    }

    // How many times the run has been held by a pause.
    unsigned pauses() const { return pauses_; }

  private:
    void look();
    void hold_while_paused();
    Keyboard& keys_;
    Screen& screen_;
    AttentionFlag* attention_;
    unsigned pauses_ = 0;
};

} // namespace marloven
