// Copying one file through a temporary file beside its target.
#include "services/host/posix/builtin/file_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/case_listing.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/temporary_files.h"

namespace marloven {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20; // the read and write loop
constexpr std::size_t kChunk = std::size_t{64} << 20;     // data moved between Ctrl+C checks
constexpr std::size_t kSmallRange = 64 * 1024;            // copied through a buffer on the stack
constexpr off_t kWritebackStep = off_t{32} << 20; // written data handed to the disk this often
constexpr int kWaitSliceMs = 200; // longest wait for a stream before Ctrl+C is looked at again

#if defined(__linux__) || defined(__FreeBSD__)
#define MARLOVEN_HAVE_COPY_FILE_RANGE 1
#endif

// A file size limit must fail the write (EFBIG) rather than end the program by SIGXFSZ.
class FileSizeSignalIgnored {
  public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &saved_);
    }
    ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &saved_, nullptr); }

  private:
    struct sigaction saved_ {};
};

// Opens the source into in and reads its status into st. Opening a FIFO waits for a
// writer; Ctrl+C ends that wait.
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

// Waits a little for a FIFO, pipe or device to have data, so that a Ctrl+C that comes
// just before a blocking read is seen all the same. False: look at Ctrl+C and wait again.
bool readable_soon(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kWaitSliceMs);
    return r > 0 || (r < 0 && errno != EINTR); // an error is left for read() to report
}

bool can_fall_back(int err) {
    return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP ||
           err == ETXTBSY || err == EPERM || err == EBADF;
}

// Moves the data from in to out: copy_file_range where the kernel has it, otherwise a
// large-buffer read and write loop. Every chunk is followed by a Ctrl+C check, and written
// data are handed to the disk as they come so that the final fsync has little left to do.
class DataCopy {
  public:
    DataCopy(int in, int out, CancelCheck cancelled) : in_(in), out_(out), cancelled_(cancelled) {}

    // A regular file of the given size, its holes kept as holes (when it may have any).
    Result<> regular(off_t size, bool may_have_holes) {
        off_t pos = 0, end = size, written_to = 0;
        [[maybe_unused]] bool holes_known = may_have_holes;
        while (pos < end) {
            off_t from = pos, to = end;
#ifdef SEEK_DATA
            if (holes_known) {
                off_t data = ::lseek(in_, pos, SEEK_DATA);
                if (data < 0 && errno == ENXIO) break; // only a hole is left
                if (data < 0) {
                    holes_known = false; // the file system cannot tell: copy it all
                } else {
                    off_t hole = ::lseek(in_, data, SEEK_HOLE);
                    from = data;
                    to = hole < 0 ? end : std::min(hole, end);
                }
            }
#endif
            if (from >= end) break;
            off_t eof_at = -1;
            Result<> s = range(from, to, eof_at);
            if (!s.ok()) return s;
            if (eof_at >= 0) { // the source has shrunk meanwhile
                end = written_to = eof_at;
                break;
            }
            pos = written_to = to;
        }
        // Only a copy that ends in a hole is short of its size.
        if (written_to != end && ::ftruncate(out_, end) != 0)
            return copy_failed(errno, "writing the copy");
        return {};
    }

    // Any readable source, to its end (a FIFO, a device, a file whose size says nothing).
    Result<> stream(bool regular_file) {
        off_t off = 0;
        for (;;) {
            if (cancelled_()) return copy_interrupted();
            if (!regular_file && !readable_soon(in_)) continue;
            ssize_t n = ::read(in_, buffer(), kBufferSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                return source_read_failed(errno);
            }
            if (n == 0) return {};
            Result<> s = write_at(buffer(), static_cast<std::size_t>(n), off);
            if (!s.ok()) return s;
            off += n;
            wrote(off);
        }
    }

  private:
    Result<> range(off_t from, off_t to, off_t& eof_at) {
        // A small range goes through a buffer on the stack: copy_file_range costs more than
        // the copying it saves there, and the large buffer is not needed.
        char small_buffer[kSmallRange];
        const bool small = to - from <= static_cast<off_t>(kSmallRange);
        char* const through = small ? small_buffer : buffer();
        const std::size_t through_size = small ? kSmallRange : kBufferSize;
        off_t off = from;
        while (off < to) {
            if (cancelled_()) return copy_interrupted();
            std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - off, kChunk));
            ssize_t n;
#ifdef MARLOVEN_HAVE_COPY_FILE_RANGE
            if (use_copy_range_ && !small) {
                off_t in_off = off, out_off = off;
                n = ::copy_file_range(in_, &in_off, out_, &out_off, want, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && !can_fall_back(errno)) return copy_failed(errno, "copying the data");
                // Some file systems answer 0 for data that read() does give.
                if (n <= 0) use_copy_range_ = false;
                if (n <= 0) continue;
            } else
#endif
            {
                n = ::pread(in_, through, std::min(want, through_size), off);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return source_read_failed(errno);
                if (n == 0) {
                    eof_at = off;
                    return {};
                }
                Result<> s = write_at(through, static_cast<std::size_t>(n), off);
                if (!s.ok()) return s;
            }
            off += n;
            wrote(off);
        }
        return {};
    }

    Result<> write_at(const char* data, std::size_t size, off_t offset) {
        while (size > 0) {
            ssize_t n = ::pwrite(out_, data, size, offset);
            if (n < 0 && errno == EINTR) {
                if (cancelled_()) return copy_interrupted();
                continue;
            }
            if (n < 0) return copy_failed(errno, "writing the copy");
            if (n == 0) return copy_failed(ENOSPC, "writing the copy");
            data += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
        return {};
    }

    void wrote([[maybe_unused]] off_t end) {
#ifdef SYNC_FILE_RANGE_WRITE
        if (end - written_back_ < kWritebackStep) return;
        ::sync_file_range(out_, written_back_, end - written_back_, SYNC_FILE_RANGE_WRITE);
        written_back_ = end;
#endif
    }

    char* buffer() {
        if (!buffer_) buffer_.reset(new char[kBufferSize]);
        return buffer_.get();
    }

    int in_, out_;
    CancelCheck cancelled_;
    bool use_copy_range_ = true;
    off_t written_back_ = 0;
    std::unique_ptr<char[]> buffer_;
};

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

// The file that a copy to target replaces; written through the target's links when it is one.
struct WriteTarget {
    std::string path;
    bool exists = false;
    struct stat st {}; // the file's status when it exists
};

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

// Gives the copy an existing target's owner and group. Only root may give a file away;
// another user may still keep the group when it is one of theirs. A refusal changes nothing.
void keep_owner(int fd, const struct stat& target) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) (void)::fchown(fd, -1, target.st_gid);
}

// Fails when the source's status moved while it was read: then the copy may hold a mixture.
Result<> source_unchanged(int fd, const struct stat& before) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return source_read_failed(errno);
    if (now.st_size == before.st_size &&
        same_time(times_of(now).modification, times_of(before).modification) &&
        same_time(times_of(now).change, times_of(before).change))
        return {};
    return copy_refused(kSourceChanged);
}

#ifdef O_TMPFILE
// An unnamed file in dir, given a name later through /proc/self/fd (linkat with
// AT_EMPTY_PATH would need a privilege). -1 when the kernel, the file system or a missing
// /proc does not allow it.
int unnamed_file(const std::string& dir) {
    static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc_fds) return -1;
    return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}
#endif

} // namespace

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
        discard();
        temp_ = std::move(other.temp_);
        target_ = std::move(other.target_);
        fd_ = std::move(other.fd_);
        size_ = other.size_;
        replaces_ = other.replaces_;
        unnamed_ = other.unnamed_;
        other.temp_.clear();
    }
    return *this;
}

void PendingCopy::discard() {
    fd_.reset();
    if (!temp_.empty()) {
        const std::string dir = parent_directory(temp_);
        before_own_change(dir);
        remove_temporary_file(temp_);
        after_own_change(dir, {});
    }
    temp_.clear();
}

Result<> PendingCopy::close_file() {
    if (!fd_ || unnamed_) return {};
    if (::close(fd_.release()) != 0) {
        int err = errno;
        discard();
        return copy_failed(err, "writing the copy");
    }
    return {};
}

Result<> PendingCopy::flush() const {
    Fd reopened;
    if (!fd_) reopened.reset(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = fd_ ? fd_.get() : reopened.get();
    if (fd >= 0 && ::fsync(fd) == 0) return {};
    return copy_failed(errno, "flushing the copy to disk");
}

Result<> PendingCopy::put_in_place() {
    if (Result<> closed = close_file(); !closed.ok()) return closed;
    const std::string dir = parent_directory(target_);
    if (unnamed_) {
        char from[48];
        std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd_.get());
        before_own_change(dir);
        const bool linked =
            ::linkat(AT_FDCWD, from, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        const int err = errno;
        after_own_change(dir, linked ? base_name(target_) : std::string());
        fd_.reset(); // linked or not, the unnamed file is done with
        if (linked) return {};
        // Another program made the target meanwhile: its file stays.
        if (err == EEXIST) return copy_refused("the target was made by another program meanwhile");
        return copy_failed(err, "putting the copy in place");
    }
    before_own_change(dir);
    const bool placed = put_temporary_file_in_place(temp_, target_);
    const int err = errno;
    after_own_change(dir, base_name(target_));
    if (!placed) {
        discard();
        return copy_failed(err, "putting the copy in place");
    }
    temp_.clear();
    return {};
}

Result<> prepare_copy(const std::string& source, const std::string& target, CancelCheck cancelled,
                      PendingCopy& pending, bool unnamed_ok) {
    pending.discard();
    FileSizeSignalIgnored no_size_signal;
    Fd in;
    struct stat st;
    if (Result<> opened = open_checked_source(source, cancelled, in, st); !opened.ok())
        return opened;
    if (S_ISDIR(st.st_mode)) return copy_refused("the source is a directory");
    Result<WriteTarget> found = write_target(target, st);
    if (!found.ok()) return found.failure();
    const WriteTarget& where = found.value();

    std::string dir = parent_directory(where.path), name = base_name(where.path);
    PendingCopy temp;
#ifdef O_TMPFILE
    if (unnamed_ok && !where.exists) {
        temp.fd_.reset(unnamed_file(dir));
        temp.unnamed_ = bool(temp.fd_);
        if (!temp.fd_ && (errno == EMFILE || errno == ENFILE))
            return copy_failed(errno, "creating a temporary file in " + dir);
    }
#endif
    if (!temp.unnamed_) {
        std::string temp_name = ".";
        temp_name.append(utf8_prefix(name, 64)).append(".XXXXXX");
        temp.temp_ = join_path(dir, temp_name);
        before_own_change(dir);
        temp.fd_.reset(create_temporary_file(temp.temp_));
        // Not added to the listing: it goes again when the copy is put in place or given up.
        after_own_change(dir, {});
        if (!temp.fd_) {
            int err = errno;
            temp.temp_.clear();
            return copy_failed(err, "creating a temporary file in " + dir);
        }
    }

#ifdef POSIX_FADV_SEQUENTIAL
    if (st.st_size >= kWritebackStep) ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    DataCopy data(in.get(), temp.fd_.get(), cancelled);
    // Fewer blocks than the size needs: there may be holes to keep.
    const bool may_have_holes = static_cast<off_t>(st.st_blocks) * 512 < st.st_size;
    Result<> moved = S_ISREG(st.st_mode) && st.st_size > 0
                         ? data.regular(st.st_size, may_have_holes)
                         : data.stream(S_ISREG(st.st_mode));
    if (!moved.ok()) return moved;
    if (S_ISREG(st.st_mode))
        if (Result<> unchanged = source_unchanged(in.get(), st); !unchanged.ok()) return unchanged;

    if (where.exists) keep_owner(temp.fd_.get(), where.st);
    if (::fchmod(temp.fd_.get(), st.st_mode & 0777) != 0)
        return copy_failed(errno, "setting the permissions");
    const timespec times[2] = {times_of(st).access, times_of(st).modification};
    if (::futimens(temp.fd_.get(), times) != 0)
        return copy_failed(errno, "setting the modification time");
#ifdef SYNC_FILE_RANGE_WRITE
    // A large copy's rest goes to disk meanwhile; small ones wait for the flush.
    if (st.st_size >= kWritebackStep)
        ::sync_file_range(temp.fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    temp.target_ = where.path;
    temp.size_ = static_cast<std::uint64_t>(st.st_size);
    temp.replaces_ = where.exists;
    pending = std::move(temp);
    return {};
}

Result<> finish_copy(PendingCopy& pending, CancelCheck cancelled) {
    if (Result<> flushed = pending.flush(); !flushed.ok()) {
        pending.discard();
        return flushed;
    }
    if (cancelled()) {
        pending.discard();
        return copy_interrupted();
    }
    return pending.put_in_place();
}

CopyBatch::CopyBatch(CancelCheck cancelled, bool unnamed) : cancelled_(cancelled) {
    // Half of what may be open, the rest left to the sources and to everything else; none
    // when the limit is not known.
    struct rlimit limit;
    if (unnamed && ::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        open_limit_ = limit.rlim_cur == RLIM_INFINITY
                          ? std::size_t{1} << 20
                          : static_cast<std::size_t>(limit.rlim_cur / 2);
}

CopyBatch::~CopyBatch() = default;

Result<> CopyBatch::add(const std::string& source, const std::string& target) {
    PendingCopy pending;
    Result<> r = prepare_copy(source, target, cancelled_, pending, open_ < open_limit_);
    if (!r.ok()) return r;
    if (pending.unnamed()) ++open_;
    // The copy before this one now waits closed; a failure to close it is its own result.
    // The first one's file stays open as the batch's hold on the file system: opened before
    // any of the batch's data were written, it reports every write error that came since.
    if (!copies_.empty() && copies_.back().result.ok()) {
        if (!watch_) watch_.reset(::fcntl(copies_.back().pending.fd_.get(), F_DUPFD_CLOEXEC, 0));
        copies_.back().result = copies_.back().pending.close_file();
    }
    bytes_ += pending.size();
    copies_.push_back({std::move(pending), {}});
    return r;
}

const PendingCopy& CopyBatch::last() const {
    return copies_.back().pending;
}

void CopyBatch::drop_last() {
    bytes_ -= copies_.back().pending.size();
    if (copies_.back().pending.unnamed()) --open_;
    copies_.pop_back();
}

namespace {
// Puts the data of closed temporary files on the disk; watch is open on their file system.
Result<> flush_file_system([[maybe_unused]] int watch,
                           const std::vector<const PendingCopy*>& copies) {
#ifdef __linux__
    if (watch >= 0) {
        if (::syncfs(watch) == 0) return {};
        return copy_failed(errno, "flushing the copies to disk");
    }
#endif
    for (const PendingCopy* copy : copies)
        if (Result<> flushed = copy->flush(); !flushed.ok())
            return copy_failed(flushed.failure().system_error, "flushing the copies to disk");
    return {};
}
} // namespace

std::vector<Result<>> CopyBatch::settle() {
    std::vector<Result<>> results;
    if (copies_.size() == 1 && copies_[0].pending.fd_) { // still open: its own fsync
        Entry& only = copies_[0];
        const bool unnamed = only.pending.unnamed();
        results.push_back(only.result.ok() ? finish_copy(only.pending, cancelled_) : only.result);
        linked_ = linked_ || (unnamed && results.back().ok());
    } else if (!copies_.empty()) {
        std::vector<const PendingCopy*> waiting;
        for (Entry& e : copies_) {
            if (e.result.ok()) e.result = e.pending.close_file();
            if (e.result.ok()) waiting.push_back(&e.pending);
        }
        Result<> flushed = flush_file_system(watch_.get(), waiting);
        if (flushed.ok() && cancelled_()) flushed = copy_interrupted();
        for (Entry& e : copies_) {
            const bool unnamed = e.pending.unnamed();
            if (e.result.ok()) e.result = flushed.ok() ? e.pending.put_in_place() : flushed;
            linked_ = linked_ || (unnamed && e.result.ok());
            results.push_back(e.result);
        }
    }
    copies_.clear(); // gives up the temporary files of copies not put in place
    open_ = 0;
    bytes_ = 0;
    watch_.reset();
    return results;
}

Result<> copy_file_safely(const std::string& source, const std::string& target,
                          CancelCheck cancelled) {
    PendingCopy pending;
    if (Result<> prepared = prepare_copy(source, target, cancelled, pending); !prepared.ok())
        return prepared;
    return finish_copy(pending, cancelled);
}

Result<> read_through(const std::string& source, CancelCheck cancelled) {
    Fd in;
    struct stat st;
    if (Result<> opened = open_checked_source(source, cancelled, in, st); !opened.ok())
        return opened;
    const bool regular_file = S_ISREG(st.st_mode);
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        if (cancelled()) return copy_interrupted();
        if (!regular_file && !readable_soon(in.get())) continue;
        ssize_t n = ::read(in.get(), buffer.get(), kBufferSize);
        if (n == 0) return {};
        if (n < 0 && errno != EINTR) return source_read_failed(errno);
    }
}

Result<> sync_directory(const std::string& dir, [[maybe_unused]] bool whole_file_system) {
    const char* doing = "making the renames durable";
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return copy_failed(errno, doing);
#ifdef __linux__
    // A link changes the linked file's own record too, which a flush of the directory alone
    // need not write (ext4 without a journal).
    if (whole_file_system && ::syncfs(fd.get()) != 0) return copy_failed(errno, doing);
#endif
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return copy_failed(errno, doing);
    return {};
}

} // namespace marloven
