// Pending copies and batches of them: a copy prepared in a temporary file beside its target,
// flushed to disk on its own or with the rest of its batch, and then put in place.
#include "services/host/posix/builtin/file_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/utsname.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/copy_ends.h"
#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/builtin/data_copy.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/temporary_files.h"

namespace marloven {

namespace {

#ifdef O_TMPFILE
// An unnamed file in the directory open as dir, made with the permission bits mode and given
// a name later (link_unnamed: /proc/self/fd is what serves every user). -1 when the kernel,
// the file system or a missing /proc does not allow it.
int unnamed_file(int dir, mode_t mode) {
    static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc_fds) return -1;
    return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}
#endif

// Gives the unnamed file open as fd the name in the directory open as dir: by the descriptor
// itself where the kernel lets this process (with the privilege for it, or from Linux 6.10 on
// for a file it made itself), which spares the walk through /proc; else through
// /proc/self/fd. Once refused, not tried again.
bool link_unnamed(int fd, int dir, const char* name) {
#ifdef AT_EMPTY_PATH
    static bool by_descriptor = true;
    if (by_descriptor) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
        by_descriptor = false;
    }
#endif
    char from[48];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, from, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

// Whether a flush of the whole file system that fd is on (syncfs) puts its data on the disk
// and reports a failure to: from Linux 5.8, on the disk file systems known to write back
// through the kernel's own page cache. FUSE (sshfs, ntfs-3g, exfat-fuse: USB sticks) is not
// reached by it, and a file system not known here is not trusted with it.
bool file_system_flush_reports_errors([[maybe_unused]] int fd) {
#ifdef __linux__
    static const bool kernel_reports = [] {
        utsname u{};
        int major = 0, minor = 0;
        return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    if (!kernel_reports) return false;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0xF2F52010UL: // f2fs
    case 0x01021994UL: // tmpfs: nothing to lose to a flush
        return true;
    default: return false;
    }
#else
    return false;
#endif
}

} // namespace

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
        discard();
        listing_ = other.listing_;
        dir_ = std::move(other.dir_);
        dir_path_ = std::move(other.dir_path_);
        temp_name_ = std::move(other.temp_name_);
        target_name_ = std::move(other.target_name_);
        target_ = std::move(other.target_);
        fd_ = std::move(other.fd_);
        size_ = other.size_;
        device_ = other.device_;
        replaces_ = other.replaces_;
        unnamed_ = other.unnamed_;
        dirs_ = other.dirs_;
        sources_ = std::move(other.sources_);
        text_end_ = other.text_end_;
        other.temp_name_.clear();
    }
    return *this;
}

void PendingCopy::discard() {
    fd_.reset();
    if (!temp_name_.empty()) {
        listing_->before_change(dir_path_);
        remove_temporary_file(dir_->get(), temp_name_);
        listing_->after_change(dir_path_, {});
    }
    temp_name_.clear();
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
    if (!fd_)
        reopened.reset(
            ::openat(dir_->get(), temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int fd = fd_ ? fd_.get() : reopened.get();
    if (fd >= 0 && ::fsync(fd) == 0) return {};
    return copy_failed(errno, "flushing the copy to disk");
}

Result<> PendingCopy::put_in_place() {
    if (Result<> closed = close_file(); !closed.ok()) return closed;
    if (unnamed_) {
        listing_->before_change(dir_path_);
        const bool linked = link_unnamed(fd_.get(), dir_->get(), target_name_.c_str());
        const int err = errno;
        listing_->after_change(dir_path_, linked ? target_name_ : std::string());
        fd_.reset(); // linked or not, the unnamed file is done with
        if (linked) return {};
        // Another program made the target meanwhile: its file stays.
        if (err == EEXIST) return copy_refused("the target was made by another program meanwhile");
        return copy_failed(err, "putting the copy in place");
    }
    listing_->before_change(dir_path_);
    const bool placed = put_temporary_file_in_place(dir_->get(), temp_name_, target_name_);
    const int err = errno;
    listing_->after_change(dir_path_, target_name_);
    if (!placed) {
        discard();
        return copy_failed(err, "putting the copy in place");
    }
    temp_name_.clear();
    return {};
}

Result<> PendingCopy::start(const HeldName& where, const CopyContext& context, bool unnamed_ok,
                            mode_t mode, struct stat& made) {
    const int dir = where.dir->get();
    // A copy that makes a new file is made with its permission bits from the start, so that
    // they need no change of their own, but for the bits that let others write: while it is
    // written, nobody else may. One that replaces a file is this user's alone until it has
    // that file's owner and group.
    const mode_t made_mode = where.exists ? 0600 : (mode & 0755) | 0600;
    listing_ = &context.listing;
    dir_ = where.dir;
    dir_path_ = where.dir_path;
    target_name_ = where.name;
#ifdef O_TMPFILE
    // An unnamed file is linked in, and that link is made durable by a flush of the whole
    // file system: only where that is a real one.
    if (unnamed_ok && !where.exists &&
        context.dirs.once_for(where.dir, file_system_flush_reports_errors)) {
        fd_.reset(unnamed_file(dir, made_mode));
        unnamed_ = bool(fd_);
        if (!fd_ && (errno == EMFILE || errno == ENFILE))
            return copy_failed(errno, "creating a temporary file in " + where.dir_path);
    }
#else
    (void)unnamed_ok;
#endif
    if (!unnamed_ && where.unlooked) return {}; // the target is to be looked up first
    if (!unnamed_) {
        std::string temp_name = ".";
        temp_name.append(utf8_prefix(where.name, 64)).append(".XXXXXX");
        context.listing.before_change(where.dir_path);
        fd_.reset(create_temporary_file(dir, temp_name, made_mode));
        // Not added to the listing: it goes again when the copy is put in place or given up.
        context.listing.after_change(where.dir_path, {});
        if (!fd_) return copy_failed(errno, "creating a temporary file in " + where.dir_path);
        temp_name_ = temp_name;
    }
    if (::fstat(fd_.get(), &made) != 0) return copy_failed(errno, "writing the copy");
    device_ = made.st_dev;
    target_ = where.path();
    replaces_ = where.exists;
    if (context.form.verify) dirs_ = &context.dirs;
    return {};
}

namespace {
Result<> end_text(int fd, off_t& at) {
    while (::pwrite(fd, &kEndOfText, 1, at) != 1)
        if (errno != EINTR) return copy_failed(errno, "writing the copy");
    ++at;
    return {};
}
} // namespace

Result<> prepare_copy(const std::string& source, const std::string& target,
                      const CopyContext& context, PendingCopy& pending, bool listed,
                      bool unnamed_ok, bool known_new) {
    pending.discard();
    Fd in;
    struct stat st;
    if (Result<> opened =
            open_checked_source(source, context.dirs, listed, context.cancelled, in, st);
        !opened.ok())
        return opened;
    if (S_ISDIR(st.st_mode)) return copy_refused("the source is a directory");
    // A target known to be new goes to an unnamed file without a look of its own: linking it
    // in fails rather than replace a file made there meanwhile.
    Result<WriteTarget> found = known_new && unnamed_ok
                                    ? hold_new_name(target, context.dirs)
                                    : write_target(target, st, context.dirs, context.source_dir);
    if (!found.ok()) return found.failure();
    PendingCopy temp;
    struct stat made;
    if (Result<> started = temp.start(found.value(), context, unnamed_ok, st.st_mode, made);
        !started.ok())
        return started;
    if (!temp.fd_) { // no unnamed file after all: a named one, once the target is looked up
        found = write_target(target, st, context.dirs, context.source_dir);
        if (!found.ok()) return found.failure();
        if (Result<> started = temp.start(found.value(), context, false, st.st_mode, made);
            !started.ok())
            return started;
    }
    const WriteTarget& where = found.value();
    const CopyForm& form = context.form;
    off_t size = st.st_size;
    if (context.meter) context.meter->begin_file();
    if (form.text_source || form.text_target) {
        size = 0;
        if (Result<> moved = append_data(in.get(), temp.fd_.get(), st, size, form.text_source,
                                         context.cancelled, context.meter);
            !moved.ok())
            return moved;
        if (form.text_target)
            if (Result<> ended = end_text(temp.fd_.get(), size); !ended.ok()) return ended;
    } else if (Result<> moved =
                   copy_data(in.get(), temp.fd_.get(), st, context.cancelled, context.meter);
               !moved.ok()) {
        return moved;
    }
    if (context.meter) context.meter->end_file();
    if (S_ISREG(st.st_mode))
        if (Result<> unchanged = source_unchanged(in.get(), st); !unchanged.ok()) return unchanged;
    if (Result<> taken = take_status(temp.fd_.get(), st, where, made); !taken.ok()) return taken;
    write_back_rest(temp.fd_.get(), size);
    temp.size_ = static_cast<std::uint64_t>(size);
    // A source read to its end told no size beforehand: the copy's own is what came.
    if (!S_ISREG(st.st_mode) && ::fstat(temp.fd_.get(), &made) == 0)
        temp.size_ = static_cast<std::uint64_t>(made.st_size);
    if (temp.dirs_) {
        temp.sources_.push_back({source, form.text_source, listed});
        temp.text_end_ = form.text_target;
    }
    pending = std::move(temp);
    return {};
}

namespace {
Failure own_source(const std::string& path) {
    return copy_refused("the join would overwrite its own source " + utf8_name(path) +
                        " (only the first source may be the target)");
}
} // namespace

Result<> prepare_join(const std::vector<JoinSource>& sources, const std::string& target,
                      bool text_end, const CopyContext& context, PendingCopy& pending) {
    pending.discard();
    PendingCopy temp;
    std::optional<WriteTarget> where;
    off_t at = 0;
    struct stat first {};
    struct stat made {};
    for (const JoinSource& source : sources) {
        Fd in;
        struct stat st;
        if (Result<> opened = open_checked_source(source.path, context.dirs, source.listed,
                                                  context.cancelled, in, st);
            !opened.ok())
            return opened;
        if (S_ISDIR(st.st_mode)) return copy_refused("the source is a directory");
        if (where && where->exists && same_file(st, where->st)) return own_source(source.path);
        if (!where) {
            first = st;
            // Not checked against the first source: the append form replaces it.
            const struct stat none {};
            Result<WriteTarget> found =
                write_target(target, none, context.dirs, context.source_dir);
            if (!found.ok()) return found.failure();
            where = found.value();
            // Refused before anything is written: no later source may be the target.
            for (std::size_t i = 1; where->exists && i < sources.size(); ++i) {
                struct stat later;
                if (::stat(sources[i].path.c_str(), &later) == 0 && same_file(later, where->st))
                    return own_source(sources[i].path);
            }
            if (Result<> started = temp.start(*where, context, false, first.st_mode, made);
                !started.ok())
                return started;
        }
        if (context.meter) context.meter->begin_file();
        if (Result<> moved = append_data(in.get(), temp.fd_.get(), st, at, source.text,
                                         context.cancelled, context.meter);
            !moved.ok())
            return moved;
        if (context.meter) context.meter->end_file();
        if (S_ISREG(st.st_mode))
            if (Result<> unchanged = source_unchanged(in.get(), st); !unchanged.ok())
                return unchanged;
    }
    if (!where) return copy_refused("nothing to join");
    if (text_end)
        if (Result<> ended = end_text(temp.fd_.get(), at); !ended.ok()) return ended;
    if (Result<> taken = take_status(temp.fd_.get(), first, *where, made, false); !taken.ok())
        return taken;
    temp.size_ = static_cast<std::uint64_t>(at);
    if (temp.dirs_) {
        temp.sources_ = sources;
        temp.text_end_ = text_end;
    }
    pending = std::move(temp);
    return {};
}

Result<> PendingCopy::verify(CancelCheck cancelled) const {
    if (!dirs_) return {};
    Fd reopened;
    if (!fd_)
        reopened.reset(
            ::openat(dir_->get(), temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int copy = fd_ ? fd_.get() : reopened.get();
    if (copy < 0) return copy_failed(errno, "reading the copy back");
#ifdef POSIX_FADV_DONTNEED
    // Its data are on the disk: read from there, not from the cache.
    ::posix_fadvise(copy, 0, 0, POSIX_FADV_DONTNEED);
#endif
    const Failure differs = copy_refused("the copy read back differs from its source");
    off_t at = 0;
    for (const JoinSource& source : sources_) {
        Fd in;
        struct stat st;
        if (Result<> opened =
                open_checked_source(source.path, *dirs_, source.listed, cancelled, in, st);
            !opened.ok())
            return opened;
        Result<bool> same = same_data(in.get(), copy, st, at, source.text, cancelled);
        if (!same.ok()) return same.failure();
        if (!same.value()) return differs;
    }
    char tail[2];
    ssize_t n;
    while ((n = ::pread(copy, tail, sizeof tail, at)) < 0 && errno == EINTR) {
    }
    if (n < 0) return copy_failed(errno, "reading the copy back");
    const bool ends_right = text_end_ ? n == 1 && tail[0] == kEndOfText : n == 0;
    if (!ends_right) return differs;
    return {};
}

Result<> finish_copy(PendingCopy& pending, CancelCheck cancelled) {
    if (Result<> flushed = pending.flush(); !flushed.ok()) {
        pending.discard();
        return flushed;
    }
    if (Result<> verified = pending.verify(cancelled); !verified.ok()) {
        pending.discard();
        return verified;
    }
    if (cancelled()) {
        pending.discard();
        return copy_interrupted();
    }
    return pending.put_in_place();
}

CopyBatch::CopyBatch(const CopyContext& context, bool unnamed) : context_(context) {
    struct rlimit limit;
    if (!unnamed || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // Room for a whole batch of unnamed files, as far as the hard limit allows (a soft one of
    // 1,024 is common), so that a batch is flushed for its size only; given back when the
    // batch goes.
    constexpr rlim_t kWanted = 2 * kBatchFiles + 256;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWanted) {
        struct rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(limit.rlim_max, kWanted);
        if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            saved_limit_ = limit;
            limit_raised_ = true;
            limit = raised;
        }
    }
    // Half of what may be open, the rest left to the sources and to everything else.
    open_limit_ = limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                                  : static_cast<std::size_t>(limit.rlim_cur / 2);
}

CopyBatch::~CopyBatch() {
    copies_.clear();
    watches_.clear();
    if (limit_raised_) ::setrlimit(RLIMIT_NOFILE, &saved_limit_);
}

Result<> CopyBatch::add(const std::string& source, const std::string& target, bool listed,
                        bool known_new) {
    PendingCopy pending;
    Result<> r =
        prepare_copy(source, target, context_, pending, listed, open_ < open_limit_, known_new);
    if (!r.ok()) return r;
    if (pending.unnamed()) ++open_;
    // The copy before this one now waits closed; a failure to close it is its own result.
    if (!copies_.empty() && copies_.back().result.ok()) {
        hold_file_system(copies_.back().pending);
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

// The first copy on each file system keeps its file open as the batch's hold on that file
// system: opened before any of the batch's data there were written, it reports every write
// error that came since. Taken from a copy's descriptor just before it is closed (a duplicate
// shares what the open saw), so that a batch of one, flushed by its own fsync, needs none.
void CopyBatch::hold_file_system(const PendingCopy& copy) {
    if (!copy.fd_ || watch_of(copy.device_)) return;
    Watch w{copy.device_, Fd(::fcntl(copy.fd_.get(), F_DUPFD_CLOEXEC, 0)), false};
    w.real_flush = w.fd && file_system_flush_reports_errors(w.fd.get());
    watches_.push_back(std::move(w));
}

const CopyBatch::Watch* CopyBatch::watch_of(dev_t device) const {
    for (const Watch& w : watches_)
        if (w.device == device) return &w;
    return nullptr;
}

// Puts the data of the closed temporary files on one file system on the disk: one flush of
// the whole file system where that is a real flush that reports its errors, else an fsync
// of each file (FUSE, whose file systems a syncfs does not reach, and any other).
Result<> CopyBatch::flush_on(const Watch* watch, const std::vector<const PendingCopy*>& copies) {
#ifdef __linux__
    if (watch && watch->real_flush) {
        if (::syncfs(watch->fd.get()) == 0) return {};
        return copy_failed(errno, "flushing the copies to disk");
    }
#endif
    for (const PendingCopy* copy : copies)
        if (Result<> flushed = copy->flush(); !flushed.ok())
            return copy_failed(flushed.failure().system_error, "flushing the copies to disk");
    return {};
}

std::vector<Result<>> CopyBatch::settle() {
    std::vector<Result<>> results;
    if (copies_.size() == 1 && copies_[0].pending.fd_) { // still open: its own fsync
        Entry& only = copies_[0];
        const bool unnamed = only.pending.unnamed();
        results.push_back(only.result.ok() ? finish_copy(only.pending, context_.cancelled)
                                           : only.result);
        linked_ = linked_ || (unnamed && results.back().ok());
    } else if (!copies_.empty()) {
        for (Entry& e : copies_)
            if (e.result.ok()) {
                hold_file_system(e.pending);
                e.result = e.pending.close_file();
            }
        // Each file system's copies flushed on their own: a failure fails the copies it covers.
        std::vector<std::pair<dev_t, Result<>>> flushed;
        for (const Entry& e : copies_) {
            if (!e.result.ok()) continue;
            const dev_t device = e.pending.device_;
            bool done = false;
            for (const auto& f : flushed)
                done = done || f.first == device;
            if (done) continue;
            std::vector<const PendingCopy*> waiting;
            for (const Entry& other : copies_)
                if (other.result.ok() && other.pending.device_ == device)
                    waiting.push_back(&other.pending);
            flushed.emplace_back(device, flush_on(watch_of(device), waiting));
        }
        const bool stopped = context_.cancelled();
        for (Entry& e : copies_) {
            if (!e.result.ok()) continue;
            for (const auto& f : flushed)
                if (f.first == e.pending.device_) e.result = f.second;
            if (e.result.ok()) e.result = e.pending.verify(context_.cancelled);
            if (e.result.ok() && stopped) e.result = copy_interrupted();
        }
        // The renames one after another, with the signals held once for them all.
        const TemporaryFilesHeld held;
        for (Entry& e : copies_) {
            const bool unnamed = e.pending.unnamed();
            if (e.result.ok()) e.result = e.pending.put_in_place();
            linked_ = linked_ || (unnamed && e.result.ok());
            results.push_back(e.result);
        }
    }
    copies_.clear(); // gives up the temporary files of copies not put in place
    open_ = 0;
    bytes_ = 0;
    watches_.clear();
    return results;
}

SettledFiles settle_files(CopyBatch& batch, std::vector<BatchedFile>& files,
                          const CommandStreams& streams) {
    const std::vector<std::uint64_t> sizes = batch.sizes();
    std::vector<Result<>> placed = batch.settle();
    SettledFiles settled;
    std::size_t next = 0;
    for (BatchedFile& file : files) {
        // The batch's copies come back in order; the others failed already, or went nowhere
        // (to the null device: no batch).
        std::uint64_t size = 0;
        if (file.result.ok() && next < placed.size()) {
            size = sizes[next];
            file.result = std::move(placed[next++]);
        }
        if (file.result.ok()) {
            ++settled.copied;
            if (streams.tally) streams.tally->bytes += size;
            continue;
        }
        streams.complain("Cannot copy " + file.source + " to " + file.to + ": " +
                         file.result.failure().doing);
        settled.interrupted = settled.interrupted || file.result.interrupted();
    }
    return settled;
}

Result<> copy_file_safely(const std::string& source, const std::string& target,
                          const CopyContext& context) {
    PendingCopy pending;
    if (Result<> prepared = prepare_copy(source, target, context, pending); !prepared.ok())
        return prepared;
    return finish_copy(pending, context.cancelled);
}

Result<> sync_directory(const std::string& dir, HeldDirectories& dirs,
                        [[maybe_unused]] bool whole_file_system) {
    const char* doing = "making the renames durable";
    Result<HeldDir> held = dirs.open(dir);
    if (!held.ok()) return held.failure();
    Fd fd(::openat(held.value()->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return copy_failed(errno, doing);
#ifdef __linux__
    // A link changes the linked file's own record too, which a flush of the directory alone
    // need not write (ext4 without a journal); where a whole file system's flush is no real
    // one, the files were flushed one by one before they were linked.
    if (whole_file_system && file_system_flush_reports_errors(fd.get()) && ::syncfs(fd.get()) != 0)
        return copy_failed(errno, doing);
#endif
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return copy_failed(errno, doing);
    return {};
}

} // namespace marloven
