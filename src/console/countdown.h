// The countdown pause after a run that copied something: "Displaying for  10  seconds, ..."
// redrawn in place at every change of the clock's seconds, down to 0, cut short by any key.
#pragma once

#include "services/break_check.h"
#include "services/console.h"
#include "services/host/host.h"
#include "services/system.h"

namespace marloven {

void countdown_pause(Console& console, System& system, BreakCheck& break_check);

// How long a pass may sleep before the rounded seconds reading can next change.
int ms_until_next_reading(const LocalTime& now);

} // namespace marloven
