// The clock on Windows: local time from the system, and sleeping (with what the screen has
// buffered sent first, so that nothing waits unseen); a Ctrl+C ends the sleep at once.
#pragma once

#include "services/host/host.h"

namespace marloven {

class Win32Clock final : public Clock {
  public:
    explicit Win32Clock(Screen& screen) : screen_(screen) {}
    LocalTime local_time() override;
    std::int64_t steady_ms() override;
    void sleep_ms(int ms) override;

  private:
    Screen& screen_;
};

} // namespace marloven
