#include "services/host/posix/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace marloven {

namespace {

struct Entry {
    Entry* next;
    int dir;
    char* name;
};
// In the order made: copies are put in place in that order, so the one taken off the list
// is near its start.
Entry* volatile g_first = nullptr;
// The link to fill next: g_first when the list is empty, otherwise the last entry's next.
Entry* volatile* g_end = &g_first;

int g_holds = 0; // TemporaryFilesHeld within one another

} // namespace

TemporaryFilesHeld::TemporaryFilesHeld() {
    if (g_holds++ > 0) return;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
}

TemporaryFilesHeld::~TemporaryFilesHeld() {
    if (--g_holds == 0) sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

void add(int dir, const std::string& name) {
    Entry* e = new Entry{nullptr, dir, new char[name.size() + 1]};
    std::memcpy(e->name, name.c_str(), name.size() + 1);
    *g_end = e;
    g_end = &e->next;
}

void drop(int dir, const std::string& name) {
    for (Entry* volatile* at = &g_first; *at; at = &(*at)->next) {
        Entry* e = *at;
        if (dir != e->dir || name != e->name) continue;
        *at = e->next;
        if (g_end == &e->next) g_end = at;
        delete[] e->name;
        delete e;
        return;
    }
}

// The XXXXXX at the end of name filled in from the process number, a counter and the clock:
// a name nobody can guess ahead, tried again when it is taken.
void fill_in(std::string& name, std::uint64_t seed) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = kChars[seed % 62];
        seed /= 62;
    }
}

} // namespace

int create_temporary_file(int dir, std::string& name, mode_t mode) {
    static std::uint64_t counter = 0;
    // Asked once: only a seed, the name being tried again when it is taken.
    static const std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        fill_in(name,
                mix ^ (++counter * 0xBF58476D1CE4E5B9u) ^ static_cast<std::uint64_t>(now.tv_nsec));
        TemporaryFilesHeld held;
        int fd =
            ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            add(dir, name);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool put_temporary_file_in_place(int dir, const std::string& temporary, const std::string& target) {
    TemporaryFilesHeld held;
    if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) return false;
    drop(dir, temporary);
    return true;
}

void remove_temporary_file(int dir, const std::string& name) {
    TemporaryFilesHeld held;
    ::unlinkat(dir, name.c_str(), 0);
    drop(dir, name);
}

void remove_temporary_files_now() {
    for (Entry* e = g_first; e; e = e->next)
        ::unlinkat(e->dir, e->name, 0);
}

} // namespace marloven
