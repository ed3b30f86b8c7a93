// The clock on a POSIX host: local time from the system clock, and sleeping (with what the
// screen has buffered sent first, so that nothing waits unseen).
#pragma once

#include "services/host/host.h"

namespace marloven {

class PosixClock final : public Clock {
  public:
    explicit PosixClock(Screen& screen) : screen_(screen) {}
    LocalTime local_time() override;
    std::int64_t steady_ms() override;
    void sleep_ms(int ms) override;

  private:
    Screen& screen_;
};

} // namespace marloven
