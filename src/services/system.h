// System services: date and time of day, the command tail, the current drive and
// directory, and running a command text through the command interpreter (run_command).
#pragma once

#include <string>
#include <string_view>

#include "services/break_check.h"
#include "services/console.h"
#include "services/host/host.h"

namespace marloven {

class System {
  public:
    System(Host& host, BreakCheck& check, Console& console)
        : host_(host), break_check_(check), console_(console) {}

    std::string date_text();         // MM-DD-YYYY
    LocalTime local_time();          // the clock as it is, for the countdown and the check
    std::string time_text();         // HH:MM:SS, rounded to the nearest second
    std::string command_tail();      // the arguments as one upper-cased text
    std::string current_directory(); // "C:\", "C:\TOOLS"; fails when the host cannot give it
    void change_drive(std::string_view text);
    // Runs one command text (at most 124 characters) and gives back its exit status. A
    // command that runs long shows its progress on the print position's row, naming source.
    int run_command(std::string_view text, std::string_view source = {});

  private:
    Host& host_;
    BreakCheck& break_check_;
    Console& console_;
};

// time_text's rounding on its own, for a given time of day.
std::string time_text_of(const LocalTime& t);

} // namespace marloven
