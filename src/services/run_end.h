// How a run ends when it does not end normally: the run-time error report ("MESSAGE in
// module MARLOVEN at address XXXX:XXXX") or "*Break*", each followed by the exit prompt when
// the user sits at a terminal.
#pragma once

#include "services/console.h"
#include "services/host/host.h"
#include "services/run_error.h"

namespace marloven {

// A line end, the error's message, the module name and the failing step's location.
void report_run_error(Console& console, const RunError& e);
// Drops the keys typed ahead and writes "*Break*".
void report_break(Keyboard& keys, Console& console);
// "Hit any key to return to system", then waits for a key (or a break) that was pressed
// after the prompt showed. Nothing when the console is redirected either way.
void exit_prompt(Host& host, Console& console);

} // namespace marloven
