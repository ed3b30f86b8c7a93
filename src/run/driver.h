// The run driver: the fixed sequence of steps of every run, and the entry point that
// catches the run's ends (normal end, break, run-time error) and gives the exit status.
#pragma once

#include "run/runtime.h"
#include "services/host/host.h"

namespace marloven {

// The four fields and separator of the credit line.
inline constexpr const char* kCreditFields[4] = {"Quill Varnt  ", "  42 Nowhere Lane  ",
                                                 "  Nulltown, ZZ 00000  ", "  Node 99:9999/9999"};
inline constexpr char kCreditSeparator = 4;

// Steps 1 to 11 of the run; returns where end_program follows.
void run_driver(Runtime& rt);

// The whole run on a host: returns the exit status (0 normal or break, 1 when a copy
// failed, also when a break followed, 255 after a run-time error report).
int run_program(Host& host);

} // namespace marloven
