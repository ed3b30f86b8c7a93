// The run's services and values, owned by the entry point for the whole run.
#pragma once

#include <string>

#include "run/input_file.h"
#include "run/run_log.h"
#include "services/break_check.h"
#include "services/console.h"
#include "services/host/host.h"
#include "services/system.h"

namespace marloven {

struct Runtime {
    explicit Runtime(Host& h)
        : host(h), break_check(h.keyboard(), h.screen()),
          console(h.screen(), h.keyboard(), break_check), system(h, break_check, console),
          channels(h.drives(), break_check), log(h) {}

    Host& host;
    BreakCheck break_check;
    Console console;
    System system;
    InputChannels channels;
    RunLog log;

    std::string start_directory;
    std::string work_argument;
    std::string today_key;
    float copy_count = 0;
    // Catching up (catch_up.h): how many days back a run looks; 0 when it does not.
    int catch_up_days = 0;
    // Exit status of a normal end: 1 when a copy failed or a schedule check found a problem.
    int end_status = 0;
};

} // namespace marloven
