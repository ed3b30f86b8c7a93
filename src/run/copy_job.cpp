/*
 * Builds the copy command for one due job, runs it, then logs and prints the outcome; a failure
 * marks the exit status without stopping here.
 */
#include "run/copy_job.h"

#include "services/colours.h"

namespace marloven {

std::string copy_command_of(std::string_view source_spec, std::string_view target_spec) {
    std::string command = "copy ";
    command += source_spec;
    command += ' ';
    command += target_spec;
    command += " > NUL";
    return command;
}

void copy_job(Runtime& rt, std::string_view source_spec, std::string_view target_spec) {
    const std::string copy_command = copy_command_of(source_spec, target_spec);
    const bool copied = rt.system.run_command(copy_command, source_spec) == 0;
    // Set before the break check below, so that a run broken off there keeps its failure status; a
    // successful copy leaves the status as it was.
    if (!copied) rt.end_status = 1;
    rt.log.job(copied, source_spec, target_spec, rt.host.commands().last_report());
    const int word_colour = copied ? kLightGreen : kLightRed;
    Console& c = rt.console;
    c.set_text_color(word_colour);
    c.print_text(copied ? "Copied " : "Failed ");
    c.set_text_color(kBrightWhite);
    c.print_text(source_spec);
    c.set_text_color(word_colour);
    c.print_text(" to ");
    c.set_text_color(kBrightWhite);
    c.print_line(target_spec);
    c.set_text_color(kLightGrey);
    rt.break_check();
    // Failed copies count too.
    rt.copy_count = rt.copy_count + 1.0f;
}

} // namespace marloven
