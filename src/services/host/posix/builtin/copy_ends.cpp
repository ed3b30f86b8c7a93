// Opening and checking the source of a copy, following the target's links, and the status a
// copy takes.
#include "services/host/posix/builtin/copy_ends.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/builtin/copy_failure.h"

namespace marloven {

namespace {

constexpr const char* kOntoItself = "File cannot be copied onto itself";
constexpr const char* kSourceChanged = "the source changed during the copy";

// A file's three times, named alike on every host.
struct Times {
    timespec access, modification, change;
};
Times times_of(const struct stat& st) {
#ifdef __APPLE__
    return {st.st_atimespec, st.st_mtimespec, st.st_ctimespec};
#else
    return {st.st_atim, st.st_mtim, st.st_ctim};
#endif
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Gives the copy an existing target's owner and group. Only root may give a file away;
// another user may still keep the group when it is one of theirs. A refusal changes nothing.
void keep_owner(int fd, const struct stat& target) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) (void)::fchown(fd, -1, target.st_gid);
}

} // namespace

Result<> open_checked_source(const std::string& path, HeldDirectories& dirs, bool listed,
                             CancelCheck cancelled, Fd& in, struct stat& st) {
    if (cancelled()) return copy_interrupted();
    Result<HeldName> found = hold_name(path, dirs, "the source");
    if (!found.ok()) return found.failure();
    const HeldName& held = found.value();
    if (!held.exists) return source_open_failed(ENOENT, path);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (listed ? O_NONBLOCK : 0);
    for (;;) {
        in.reset(::openat(held.dir->get(), held.name.c_str(), flags));
        if (in || errno != EINTR) break;
        if (cancelled()) return copy_interrupted();
    }
    if (!in) return source_open_failed(errno, path);
    if (::fstat(in.get(), &st) != 0) return source_read_failed(errno);
    // Not the file that was looked up: swapped meanwhile.
    if (!same_file(st, held.st)) return copy_refused(kSourceChanged);
    if (listed && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return copy_refused("the source is not a regular file");
    // Reads of a regular file do not wait on O_NONBLOCK's account; anything else must wait.
    if (listed && !S_ISREG(st.st_mode) &&
        ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return source_read_failed(errno);
    return {};
}

Result<WriteTarget> write_target(const std::string& target, const struct stat& source,
                                 HeldDirectories& dirs, const struct stat* keep_out) {
    Result<HeldName> found = hold_name(target, dirs, "the target");
    if (!found.ok()) return found.failure();
    const HeldName& file = found.value();
    if (keep_out && file.through_link) {
        struct stat dir;
        if (::fstat(file.dir->get(), &dir) == 0 && same_file(dir, *keep_out))
            return copy_refused("the target's link leads into the source directory");
    }
    if (!file.exists) {
        if (file.through_link)
            return copy_refused("the target is a link to a file that does not exist");
        return file;
    }
    if (same_file(file.st, source)) return copy_refused(kOntoItself);
    if (S_ISDIR(file.st.st_mode)) return copy_refused("the target is a directory");
    if (!S_ISREG(file.st.st_mode)) return copy_refused("the target is not a regular file");
    // The mode bits decide as well as access(), so that root leaves a read-only file alone too.
    if ((file.st.st_mode & 0222) == 0 ||
        (::faccessat(file.dir->get(), file.name.c_str(), W_OK, 0) != 0 && errno == EACCES))
        return copy_refused("the target is read-only");
    return file;
}

Result<> source_unchanged(int fd, const struct stat& before) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return source_read_failed(errno);
    if (now.st_size == before.st_size &&
        same_time(times_of(now).modification, times_of(before).modification) &&
        same_time(times_of(now).change, times_of(before).change))
        return {};
    return copy_refused(kSourceChanged);
}

Result<> take_status(int fd, const struct stat& source, const WriteTarget& where, bool keep_times) {
    if (where.exists) keep_owner(fd, where.st);
    if (::fchmod(fd, source.st_mode & 0777) != 0)
        return copy_failed(errno, "setting the permissions");
    if (!keep_times) return {};
    const timespec times[2] = {times_of(source).access, times_of(source).modification};
    if (::futimens(fd, times) != 0) return copy_failed(errno, "setting the modification time");
    return {};
}

} // namespace marloven
