// Opening and checking the source of a copy, following the target's links, and the status a
// copy takes.
#include "services/host/posix/builtin/copy_ends.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/drives.h"

namespace marloven {

namespace {

constexpr const char* kOntoItself = "File cannot be copied onto itself";
constexpr const char* kSourceChanged = "the source changed during the copy";
constexpr const char* kOtherUsersLink = "the target is another user's link";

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

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Walks the links from path to the file they end at (end: its status) and leaves path
// there. The rule the kernel applies to links in sticky directories: a link is followed
// only when it belongs to the user running the program or to the owner of that file, so
// that nobody can lay a link that sends a copy onto another user's file.
Result<> follow_links(std::string& path, const struct stat& end) {
    const uid_t me = ::geteuid();
    std::string text(PATH_MAX, '\0');
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return copy_failed(errno, "following the target's link");
        if (!S_ISLNK(st.st_mode)) {
            if (same_file(st, end)) return {};
            return copy_refused("the target's link changed meanwhile");
        }
        if (st.st_uid != me && st.st_uid != end.st_uid) return copy_refused(kOtherUsersLink);
        ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0) return copy_failed(errno, "following the target's link");
        if (n == 0 || static_cast<std::size_t>(n) == text.size())
            return copy_failed(ENAMETOOLONG, "following the target's link");
        std::string_view to(text.data(), static_cast<std::size_t>(n));
        path = to[0] == '/' ? std::string(to) : join_path(parent_directory(path), to);
    }
    return copy_failed(ELOOP, "following the target's link");
}

// Gives the copy an existing target's owner and group. Only root may give a file away;
// another user may still keep the group when it is one of theirs. A refusal changes nothing.
void keep_owner(int fd, const struct stat& target) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) (void)::fchown(fd, -1, target.st_gid);
}

} // namespace

Result<> open_checked_source(const std::string& path, CancelCheck cancelled, Fd& in,
                             struct stat& st) {
    if (cancelled()) return copy_interrupted();
    for (;;) {
        in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (in || errno != EINTR) break;
        if (cancelled()) return copy_interrupted();
    }
    if (!in) return source_open_failed(errno, path);
    if (::fstat(in.get(), &st) != 0) return source_read_failed(errno);
    return {};
}

Result<WriteTarget> write_target(const std::string& target, const struct stat& source) {
    WriteTarget w;
    w.path = target;
    struct stat link;
    if (::lstat(target.c_str(), &link) != 0) {
        if (errno != ENOENT) return copy_failed(errno, "looking up the target");
        return w;
    }
    struct stat file = link;
    if (S_ISLNK(link.st_mode) && ::stat(target.c_str(), &file) != 0) {
        if (errno == ENOENT)
            return copy_refused("the target is a link to a file that does not exist");
        return copy_failed(errno, "following the target's link");
    }
    if (same_file(file, source)) return copy_refused(kOntoItself);
    if (S_ISLNK(link.st_mode))
        if (Result<> followed = follow_links(w.path, file); !followed.ok())
            return followed.failure();
    if (S_ISDIR(file.st_mode)) return copy_refused("the target is a directory");
    if (!S_ISREG(file.st_mode)) return copy_refused("the target is not a regular file");
    // The mode bits decide as well as access(), so that root leaves a read-only file alone too.
    if ((file.st_mode & 0222) == 0 || (::access(w.path.c_str(), W_OK) != 0 && errno == EACCES))
        return copy_refused("the target is read-only");
    w.exists = true;
    w.st = file;
    return w;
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

Result<> take_status(int fd, const struct stat& source, const WriteTarget& where) {
    if (where.exists) keep_owner(fd, where.st);
    if (::fchmod(fd, source.st_mode & 0777) != 0)
        return copy_failed(errno, "setting the permissions");
    const timespec times[2] = {times_of(source).access, times_of(source).modification};
    if (::futimens(fd, times) != 0) return copy_failed(errno, "setting the modification time");
    return {};
}

} // namespace marloven
