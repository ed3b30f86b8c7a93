/*
 * Writes the closing text of a run that an error or a break has ended, and holds the screen until
 * the user answers.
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

void report_break(Keyboard& keys, Console& console) {
    keys.discard_keys();
    console.write_raw("*Break*");
}

void exit_prompt(Host& host, Console& console) {
    Keyboard& keys = host.keyboard();
    if (!keys.stdin_is_console() || !host.screen().stdout_is_console()) return;
    console.write_raw("\r\nHit any key to return to system");
    console.sync();
    // Keys arriving within 200 ms of the prompt are dropped with those typed ahead, so only a
    // later one ends the wait.
    host.clock().sleep_ms(200);
    keys.discard_keys();
    for (;;) {
        std::string key;
        KeyPoll got = keys.poll_key(key);
        if (got != KeyPoll::none || keys.take_break_request()) break;
        keys.wait_for_key(1000);
    }
    keys.discard_keys();
    console.write_raw("\r\n");
}

} // namespace marloven
