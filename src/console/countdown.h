// The countdown pause after a run that copied something: "Displaying for  10  seconds, ..."
// redrawn in place at every change of the clock's seconds, down to 0, cut short by any key.
#pragma once

#include "run/runtime.h"

namespace marloven {

void countdown_pause(Runtime& rt);

// How long a pass may sleep before the rounded seconds reading can next change.
int ms_until_next_reading(const LocalTime& now);

} // namespace marloven
