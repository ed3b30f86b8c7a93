#include "console/countdown.h"

#include <cstdlib>
#include <string>

#include "services/colours.h"

namespace marloven {

namespace {
constexpr int kLongestRest = 50; // ms; a key is noticed within this, and no tick is missed
}

int ms_until_next_reading(const LocalTime& now) {
    // The reading is rounded, so it changes when the milliseconds pass 500.
    int ms = now.millisecond < 500 ? 500 - now.millisecond : 1500 - now.millisecond;
    return ms < kLongestRest ? (ms < 1 ? 1 : ms) : kLongestRest;
}

void countdown_pause(Console& c, System& system, BreakCheck& break_check) {
    float remaining = 0, previous_reading = 0, current_reading = 0;
    remaining = 10;
    c.print_line("");
    for (;;) {
        break_check();
        previous_reading = current_reading;
        const std::string time = system.time_text();
        current_reading = static_cast<float>(std::atoi(time.substr(time.size() - 2).c_str()));
        if (previous_reading != current_reading) {
            c.locate(c.cursor_row(), 1);
            c.set_text_color(kGreen);
            c.print_text("Displaying for ");
            c.set_text_color(kBrightWhite);
            c.print_number(remaining);
            c.set_text_color(kGreen);
            c.print_text(" seconds, ");
            c.set_text_color(kLightGreen);
            c.print_text(" or press any key to continue...  ");
            remaining = remaining - 1;
        }
        if (!c.poll_key().empty()) break;
        if (remaining < 0) break;
        // Rest on the keyboard until a key comes or the reading can change.
        c.wait_for_key(ms_until_next_reading(system.local_time()));
    }
    c.set_text_color(kLightGrey);
}

} // namespace marloven
