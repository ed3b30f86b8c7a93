#include "run/drive_switch.h"

#include <string>

namespace marloven {

void switch_drive(Runtime& rt, std::string_view path) {
    const std::string current_drive = rt.system.current_directory().substr(0, 2);
    rt.break_check();
    // Only where the first ":" stands decides; whatever precedes it goes to change_drive.
    const bool names_drive = path.find(':') == 1;
    const std::string target_drive = names_drive ? std::string(path.substr(0, 2)) : current_drive;
    rt.break_check();
    if (target_drive != current_drive) rt.system.change_drive(target_drive);
}

} // namespace marloven
