/*
 * Writes the closing texts of a run that stopped early through write_raw, and on a terminal holds
 * the screen until the user answers.
 */
#include "services/run_end.h"

#include <string>

namespace marloven {

void report_run_error(Console& console, const RunError& e) {
    std::string report = "\r\n";
    report += error_message(e.number);
    report += " in module MARLOVEN at address ";
    report += location_text(e.where);
    report += "\r\n";
    console.write_raw(report);
}

void report_break(Host& host, Console& console) {
    host.discard_keys();
    console.write_raw("*Break*");
}

void exit_prompt(Host& host, Console& console) {
    if (!host.stdin_is_console() || !host.stdout_is_console()) return;
    console.write_raw("\r\nHit any key to return to system");
    console.sync();
    // Keys still on their way arrive during this pause, so the discard after it drops them too.
    host.sleep_ms(200);
    host.discard_keys();
    for (;;) {
        std::string key;
        KeyPoll got = host.poll_key(key);
        // End of input ends the wait as well.
        if (got != KeyPoll::none || host.take_break_request()) break;
        host.wait_for_key(1000);
    }
    host.discard_keys();
    console.write_raw("\r\n");
}

} // namespace marloven
