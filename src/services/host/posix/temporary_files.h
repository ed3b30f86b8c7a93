// The temporary files of copies not yet put in place, known to the signal handlers: a signal
// that ends the program removes them, so that no hidden partial copy is left behind to fill
// the disk. The list changes only with every signal held, so a handler never sees it half
// changed, and a file is on the list for exactly as long as it exists under its name.
#pragma once

#include <string>

namespace marloven {

// mkostemp on name (a template ending in XXXXXX), the new file put on the list.
int create_temporary_file(std::string& name);
// Renames a temporary file over target and takes it off the list; false (errno set) when
// the rename failed, the file then still being on the list.
bool put_temporary_file_in_place(const std::string& name, const std::string& target);
// Removes a temporary file and takes it off the list.
void remove_temporary_file(const std::string& name);

// Removes every file on the list. Async-signal-safe: for the handlers of the end signals.
void remove_temporary_files_now();

} // namespace marloven
