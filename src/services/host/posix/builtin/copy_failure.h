// How a step of the built-in copy fails: a Failure whose error number fits the system's
// error, with that error (0 for a refusal, which has none) and, as what was being done, the
// reason the user is shown after the names of the copy, such as "No space left on device
// (writing the copy)". Ctrl+C is an interruption.
#pragma once

#include <optional>
#include <string>

#include "services/host/posix/drives.h"
#include "services/result.h"

namespace marloven {

// A step that failed with the system's error err, while doing what doing says.
Failure copy_failed(int err, const std::string& doing);
// Opening or reading the source failed: the error numbers that opens and reads of files get.
Failure source_open_failed(int err, const std::string& path);
Failure source_read_failed(int err);
// The copy must not be made, for the reason given.
Failure copy_refused(std::string reason);
// Ctrl+C ended the copy.
Failure copy_interrupted();

// An operand in a message: its UTF-8 form (the command's streams escape what could act on a
// terminal), "" for an empty one.
std::string shown_operand(const std::string& operand);
// The message for an operand on a drive that resolve() refused as missing or not ready, or
// nothing.
std::optional<std::string> drive_problem(const Result<DriveTable::Resolved>& where,
                                         const std::string& operand);
// Why a directory could not be listed, naming it by operand.
std::string listing_problem(int err, const std::string& operand);

// It failed for want of a file descriptor (EMFILE, ENFILE): closing others may help.
bool out_of_descriptors(const Result<>& result);

} // namespace marloven
