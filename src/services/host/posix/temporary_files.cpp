/*
 * Keeps a linked list of the temporary files for an end signal's handler to remove. Creating,
 * placing and removing a file each block signals around both the file system call and the list
 * change, so the handler finds the two in agreement.
 */
#include "services/host/posix/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace marloven {

namespace {

struct Entry {
    Entry* next;
    char* name;
};
// In the order made: copies are put in place in that order, so the one taken off the list
// is near its start.
Entry* volatile g_first = nullptr;
// The link to fill next: g_first when the list is empty, otherwise the last entry's next.
Entry* volatile* g_end = &g_first;

class AllSignalsHeld {
  public:
    AllSignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~AllSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

  private:
    sigset_t saved_;
};

void add(const std::string& name) {
    Entry* e = new Entry{nullptr, new char[name.size() + 1]};
    std::memcpy(e->name, name.c_str(), name.size() + 1);
    *g_end = e;
    g_end = &e->next;
}

void drop(const std::string& name) {
    for (Entry* volatile* at = &g_first; *at; at = &(*at)->next) {
        Entry* e = *at;
        if (name != e->name) continue;
        *at = e->next;
        // Dropping the last entry moves the end back, or the next add would write into freed
        // memory.
        if (g_end == &e->next) g_end = at;
        delete[] e->name;
        delete e;
        return;
    }
}

} // namespace

int create_temporary_file(std::string& name) {
    AllSignalsHeld held;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) add(name);
    return fd;
}

bool put_temporary_file_in_place(const std::string& name, const std::string& target) {
    AllSignalsHeld held;
    if (std::rename(name.c_str(), target.c_str()) != 0) return false;
    drop(name);
    return true;
}

void remove_temporary_file(const std::string& name) {
    AllSignalsHeld held;
    ::unlink(name.c_str());
    drop(name);
}

// Only unlinks and frees nothing, because delete is not async-signal-safe.
void remove_temporary_files_now() {
    for (Entry* e = g_first; e; e = e->next)
        ::unlink(e->name);
}

} // namespace marloven
