// The failures of the built-in copy, and the messages they give.
#include "services/host/posix/builtin/copy_failure.h"

#include <cerrno>
#include <cstring>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/error_numbers.h"

namespace marloven {

namespace {
// The system's message for err and what was being done.
std::string trouble(int err, const std::string& doing) {
    // The text is copied into a string at once, since a later strerror call may overwrite its
    // buffer.
    return std::string(std::strerror(err)) + " (" + doing + ")";
}
// EMFILE is this process's limit, ENFILE the whole system's; either may pass once descriptors are
// closed.
bool descriptors_ran_out(int err) {
    return err == EMFILE || err == ENFILE;
}
} // namespace

Failure copy_failed(int err, const std::string& doing) {
    // err goes along unchanged beside the chosen number, because out_of_descriptors looks at
    // system_error and not at the number.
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
    // With 0 as its system error, a refusal never counts as a lack of descriptors.
    return Failure::error(kPathFileAccessError, 0, std::move(reason));
}

Failure copy_interrupted() {
    return Failure::interruption("interrupted by Ctrl+C");
}

bool out_of_descriptors(const Result<>& result) {
    // ok() is tested first, so failure() is read only from a result that failed.
    return !result.ok() && descriptors_ran_out(result.failure().system_error);
}

std::string shown_operand(const std::string& operand) {
    return operand.empty() ? "\"\"" : utf8_name(operand);
}

std::optional<std::string> drive_problem(const Result<DriveTable::Resolved>& where,
                                         const std::string& operand) {
    // A resolved operand becomes kNoError, which matches neither test below and so gives no
    // message, as does any other failure.
    const ErrorNumber error = where.ok() ? kNoError : where.failure().number;
    if (error == kDeviceUnavailable) return "Invalid drive - " + shown_operand(operand);
    if (error == kDiskNotReady) return "Drive not ready - " + shown_operand(operand);
    return std::nullopt;
}

std::string listing_problem(int err, const std::string& operand) {
    // ENOTDIR, where a path component is no directory, reads like a missing name.
    const char* reason = descriptors_ran_out(err)          ? "Too many open files"
                         : err == EACCES || err == EPERM   ? "Access denied"
                         : err == ENOENT || err == ENOTDIR ? "File not found"
                                                           : std::strerror(err);
    // The parentheses make a std::string first; two bare character pointers cannot be added.
    return reason + (" - " + shown_operand(operand));
}

} // namespace marloven
