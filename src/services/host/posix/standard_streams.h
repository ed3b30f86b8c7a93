// The standard streams at start. A descriptor 0, 1 or 2 that is closed would be taken by the
// next file the program opens (the schedule, a source, a temporary copy), and what the
// program then writes as output or complaints would land in that file. Each closed one is
// opened on /dev/null before anything else is opened.
#pragma once

namespace marloven {

void open_closed_standard_streams();

} // namespace marloven
