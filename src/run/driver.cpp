#include "run/driver.h"

#include <new>
#include <string>

#include "console/countdown.h"
#include "run/argument_forms.h"
#include "run/catch_up.h"
#include "run/copy_job.h"
#include "run/drive_switch.h"
#include "run/schedule.h"
#include "services/colours.h"
#include "services/run_end.h"
#include "services/run_error.h"

namespace marloven {

namespace {
void credit_line(Console& c) {
    const char separator[2] = {kCreditSeparator, 0};
    for (int i = 0; i < 4; ++i) {
        if (i) {
            c.set_text_color(kLightGrey);
            c.print_text(separator);
        }
        c.set_text_color(kLightBlue);
        c.print_text(kCreditFields[i]);
    }
    c.set_text_color(kLightGrey);
    c.print_line("");
}

// What a run-time error means for the user and how to mend it, for standard error after the
// report: empty where the report says it all.
std::string error_hint(Runtime& rt, const RunError& e) {
    // From the host itself: no break check, nothing thrown, inside the error's handling.
    Result<std::string> here = rt.host.drives().current_directory();
    std::string dir = here.ok() ? here.value() : std::string();
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    const std::string& arg = rt.work_argument;
    const std::string drive = arg.find(':') == 1 ? arg.substr(0, 2) : dir.substr(0, 2);
    switch (e.number) {
    case kFileNotFound:
    case kPathNotFound:
        return "marloven: there is no " + std::string(kScheduleName) + " in " + dir +
               " (the current directory of drive " + drive +
               "): start marloven in the directory that holds it, or name its drive";
    case kPathFileAccessError:
    case kPermissionDenied:
        return "marloven: " + dir + kScheduleName +
               " cannot be read: it is a directory, or read permission is missing";
    case kDeviceUnavailable:
        if (drive.empty())
            return "marloven: the working directory lies below no drive's root: start marloven "
                   "below the root of drive C (MARLOVEN_DRIVE_C moves it) or of another drive";
        return "marloven: drive " + drive +
               " does not exist here (on Linux and macOS, MARLOVEN_DRIVE_" + drive.substr(0, 1) +
               " gives a drive letter its root directory)";
    case kDiskNotReady:
        return "marloven: the root directory of drive " + drive +
               " is missing (a medium not "
               "inserted, a directory moved)";
    default: return {};
    }
}

// A run-time error as the log's end line says how the run ended: its number, its message and
// the failing step's location, as the report gives them.
std::string error_how(const RunError& e) {
    return "error " + std::to_string(static_cast<int>(e.number)) + " " + error_message(e.number) +
           " at address " + location_text(e.where);
}

// The run-time error report, then the exit prompt; gives the exit status 255.
int report_error(Runtime& rt, const RunError& e) {
    report_run_error(rt.console, e);
    rt.channels.close_all();
    exit_prompt(rt.host, rt.console);
    return 255;
}
} // namespace

void run_driver(Runtime& rt) {
    rt.break_check();
    rt.start_directory = rt.system.current_directory();
    rt.work_argument = rt.system.command_tail();
    trim_both(rt.work_argument);
    if (run_argument_form(rt)) return;
    rt.log.begin();
    switch_drive(rt, rt.work_argument);
    if (rt.log.on()) {
        // From the host itself: the start line is no step of the run that could fail it.
        Result<std::string> working = rt.host.drives().current_directory();
        rt.log.start(working.ok() ? working.value() : rt.start_directory);
    }
    // An argument that names no drive (a directory, say) selects nothing: say where the
    // schedule is read from, on standard error, before the report begins.
    if (!rt.work_argument.empty() && rt.work_argument.find(':') != 1) {
        std::string dir = rt.start_directory;
        if (dir.empty() || dir.back() != '\\') dir += '\\';
        rt.host.screen().write_stderr_line("marloven: the argument " + rt.work_argument +
                                           " selects a drive only (as D: does); the schedule "
                                           "is read from " +
                                           dir + kScheduleName);
    }
    const std::string date = rt.system.date_text();
    rt.break_check();
    rt.today_key = date.substr(0, 2) + "-" + date.substr(3, 2);
    rt.copy_count = 0;
    std::vector<std::string> keys{rt.today_key};
    LocalTime today;
    if (rt.catch_up_days) {
        // The days counted from one reading of the clock, today's key the last of them.
        today = rt.system.local_time();
        keys = catch_up_keys(rt, today);
        rt.today_key = keys.back();
    }
    rt.console.print_line("");
    {
        // However the pass ends (a break, an error), the commands hear that no more come.
        struct JobsDone {
            Commands& commands;
            ~JobsDone() { commands.end_of_jobs(); }
        } done{rt.host.commands()};
        schedule_pass(rt, keys, [&rt](const JobFields& job) {
            copy_job(rt, job.source_spec, job.target_spec);
        });
    }
    rt.channels.close_all();
    // A run that made every due copy (a failed one, a break or a run-time error does not
    // get here with status 0) is the one the next catches up from.
    if (rt.catch_up_days && rt.end_status == 0) record_completed_run(rt, today);
    switch_drive(rt, rt.start_directory);
    rt.break_check();
    if (rt.copy_count != 0) {
        countdown_pause(rt.console, rt.system, rt.break_check);
    } else {
        rt.console.set_text_color(kLightGreen);
        rt.console.print_text("No files needed to be copied today...");
    }
    rt.console.print_line("");
    rt.console.set_text_color(kLightBlue);
    rt.console.print_line("");
    credit_line(rt.console);
    rt.break_check();
}

int run_program(Host& host) {
    Runtime rt(host);
    int status = 0;
    std::string hint;           // after a run-time error, for standard error
    std::string how = "normal"; // for the log's end line
    try {
        run_driver(rt);
        status = rt.end_status;
    } catch (const ProgramEnd&) {
        status = rt.end_status;
    } catch (const BreakRequest&) {
        how = "break";
        report_break(host.keyboard(), rt.console);
        rt.channels.close_all();
        exit_prompt(host, rt.console);
        status = rt.end_status; // 1 when a copy had failed before the break
    } catch (const std::bad_alloc&) {
        how = error_how({kOutOfMemory, Place::here()});
        status = report_error(rt, {kOutOfMemory, Place::here()});
    } catch (const RunError& e) {
        how = error_how(e);
        status = report_error(rt, e);
        hint = error_hint(rt, e);
    } catch (...) {
        host.screen().restore_terminal(); // whatever ends the program, the terminal is given back
        throw;
    }
    rt.channels.close_all();
    rt.console.sync();
    host.screen().restore_terminal();
    if (!hint.empty()) host.screen().write_stderr_line(hint);
    // A report that could not be written (a full disk, a closed pipe) is an error too; the
    // copies it reports stay made.
    if (const std::string why = host.screen().output_failure(); !why.empty()) {
        host.screen().write_stderr_line("marloven: the report could not be written to standard "
                                        "output: " +
                                        why);
        if (status == 0) status = 1;
    }
    rt.log.end(status, how, rt.start_directory);
    if (!rt.log.failure().empty()) {
        host.screen().write_stderr_line("marloven: the run log could not be written: " +
                                        rt.log.failure());
        if (status == 0) status = 1;
    }
    return status;
}

} // namespace marloven
