// The break check made before every service operation and at every pass of every loop:
// it holds the run while the user has paused it (Ctrl+S) and turns a break request
// (Ctrl+C) into a BreakRequest that ends the run.
#pragma once

#include "services/host/host.h"

namespace marloven {

class BreakCheck {
  public:
    explicit BreakCheck(Host& host) : host_(host), attention_(host.attention_flag()) {}
    // Cheap unless the host has flagged that a request may have come.
    void operator()() {
        if (!attention_ || attention_->load()) look();
    }

  private:
    void look();
    void hold_while_paused();
    Host& host_;
    AttentionFlag* attention_;
};

} // namespace marloven
