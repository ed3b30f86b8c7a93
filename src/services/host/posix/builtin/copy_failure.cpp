// The failures of the built-in copy, and the messages they give.
#include "services/host/posix/builtin/copy_failure.h"

#include <cerrno>
#include <cstring>

#include "services/host/posix/error_numbers.h"

namespace marloven {

namespace {
// The system's message for err and what was being done.
std::string trouble(int err, const std::string& doing) {
    return std::string(std::strerror(err)) + " (" + doing + ")";
}
bool descriptors_ran_out(int err) {
    return err == EMFILE || err == ENFILE;
}
} // namespace

Failure copy_failed(int err, const std::string& doing) {
    return Failure::error(descriptors_ran_out(err) ? kTooManyFiles : kDeviceIOError, err,
                          trouble(err, doing));
}

Failure source_open_failed(int err, const std::string& path) {
    return Failure::error(open_error_number(err, path), err, trouble(err, "opening the source"));
}

Failure source_read_failed(int err) {
    return Failure::error(read_error_number(err), err, trouble(err, "reading the source"));
}

Failure copy_refused(std::string reason) {
    return Failure::error(kPathFileAccessError, 0, std::move(reason));
}

Failure copy_interrupted() {
    return Failure::interruption("interrupted by Ctrl+C");
}

bool out_of_descriptors(const Result<>& result) {
    return !result.ok() && descriptors_ran_out(result.failure().system_error);
}

} // namespace marloven
