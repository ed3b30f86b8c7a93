// Opening and checking the source of a copy, following the target's links, and the status a
// copy takes.
#include "services/host/posix/builtin/copy_ends.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/drives.h"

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
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (listed ? O_NONBLOCK : 0);
    // False: Ctrl+C came while the open waited (for a FIFO's writer).
    auto open_in = [&](int dir, const std::string& name) {
        for (;;) {
            in.reset(::openat(dir, name.c_str(), flags));
            if (in || errno != EINTR) return true;
            if (cancelled()) return false;
        }
    };
    // Most sources are no link: opened without following one, such a name is the file
    // itself, and its status is the open file's. Only a name that does not open so (a link,
    // or a failure, whose reason the look below tells) is looked up and its links followed
    // by the rule.
    Result<HeldDir> dir = dirs.open(parent_directory(path));
    if (dir.ok() && !open_in(dir.value()->get(), base_name(path))) return copy_interrupted();
    if (in) {
        if (::fstat(in.get(), &st) != 0) return source_read_failed(errno);
    } else {
        Result<HeldName> found = hold_name(path, dirs, "the source");
        if (!found.ok()) return found.failure();
        const HeldName& held = found.value();
        if (!held.exists) return source_open_failed(ENOENT, path);
        if (!open_in(held.dir->get(), held.name)) return copy_interrupted();
        if (!in) return source_open_failed(errno, path);
        if (::fstat(in.get(), &st) != 0) return source_read_failed(errno);
        // Not the file that was looked up: swapped meanwhile.
        if (!same_file(st, held.st)) return copy_refused(kSourceChanged);
    }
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

Result<> take_status(int fd, const struct stat& source, const WriteTarget& where,
                     const struct stat& made, bool keep_times) {
    if (where.exists && (made.st_uid != where.st.st_uid || made.st_gid != where.st.st_gid))
        keep_owner(fd, where.st);
    if ((made.st_mode & 07777) != (source.st_mode & 0777) &&
        ::fchmod(fd, source.st_mode & 0777) != 0)
        return copy_failed(errno, "setting the permissions");
    if (!keep_times) return {};
    const timespec times[2] = {times_of(source).access, times_of(source).modification};
    if (::futimens(fd, times) != 0) return copy_failed(errno, "setting the modification time");
    return {};
}

} // namespace marloven
