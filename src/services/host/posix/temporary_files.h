// The temporary files of copies not yet put in place, known to the signal handlers by their
// directory's descriptor (held by the copy for as long as the file is listed) and name: a signal
// that ends the program removes them, so that no hidden partial copy is left behind to fill
// the disk. The list changes only with every signal held, so a handler never sees it half
// changed, and a file is on the list for exactly as long as it exists under its name.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace marloven {

// Every signal held while one lives (the list changes under it): several changes in a row,
// many renames say, then hold them once, not once each. Nothing that may wait long (reading,
// writing) belongs inside: Ctrl+C is not seen meanwhile.
class TemporaryFilesHeld {
  public:
    TemporaryFilesHeld();
    ~TemporaryFilesHeld();
    TemporaryFilesHeld(const TemporaryFilesHeld&) = delete;
    TemporaryFilesHeld& operator=(const TemporaryFilesHeld&) = delete;

  private:
    sigset_t saved_{};
};

// Creates a new file in the directory open as dir, under name (a template ending in XXXXXX,
// filled in), with the permission bits mode (less the umask), never through a link; the new
// file is put on the list.
int create_temporary_file(int dir, std::string& name, mode_t mode = 0600);
// Renames a temporary file over target in the same directory and takes it off the list;
// false (errno set) when the rename failed, the file then still being on the list.
bool put_temporary_file_in_place(int dir, const std::string& temporary, const std::string& target);
// Removes a temporary file and takes it off the list.
void remove_temporary_file(int dir, const std::string& name);

// Removes every file on the list. Async-signal-safe: for the handlers of the end signals.
void remove_temporary_files_now();

} // namespace marloven
