// Pending copies and batches of them: a copy prepared in a temporary file beside its target,
// flushed to disk on its own or with the rest of its batch, and then put in place.
#include "services/host/posix/builtin/file_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
        listing_ = other.listing_;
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
        listing_->before_change(dir);
        remove_temporary_file(temp_);
        listing_->after_change(dir, {});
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
        listing_->before_change(dir);
        const bool linked =
            ::linkat(AT_FDCWD, from, AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        const int err = errno;
        listing_->after_change(dir, linked ? base_name(target_) : std::string());
        fd_.reset(); // linked or not, the unnamed file is done with
        if (linked) return {};
        // Another program made the target meanwhile: its file stays.
        if (err == EEXIST) return copy_refused("the target was made by another program meanwhile");
        return copy_failed(err, "putting the copy in place");
    }
    listing_->before_change(dir);
    const bool placed = put_temporary_file_in_place(temp_, target_);
    const int err = errno;
    listing_->after_change(dir, base_name(target_));
    if (!placed) {
        discard();
        return copy_failed(err, "putting the copy in place");
    }
    temp_.clear();
    return {};
}

Result<> prepare_copy(const std::string& source, const std::string& target, CaseListing& listing,
                      CancelCheck cancelled, PendingCopy& pending, bool unnamed_ok) {
    pending.discard();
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
    temp.listing_ = &listing;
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
        listing.before_change(dir);
        temp.fd_.reset(create_temporary_file(temp.temp_));
        // Not added to the listing: it goes again when the copy is put in place or given up.
        listing.after_change(dir, {});
        if (!temp.fd_) {
            int err = errno;
            temp.temp_.clear();
            return copy_failed(err, "creating a temporary file in " + dir);
        }
    }

    if (Result<> moved = copy_data(in.get(), temp.fd_.get(), st, cancelled); !moved.ok())
        return moved;
    if (S_ISREG(st.st_mode))
        if (Result<> unchanged = source_unchanged(in.get(), st); !unchanged.ok()) return unchanged;
    if (Result<> taken = take_status(temp.fd_.get(), st, where); !taken.ok()) return taken;
    write_back_rest(temp.fd_.get(), st.st_size);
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

CopyBatch::CopyBatch(CaseListing& listing, CancelCheck cancelled, bool unnamed)
    : listing_(listing), cancelled_(cancelled) {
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
    Result<> r = prepare_copy(source, target, listing_, cancelled_, pending, open_ < open_limit_);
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
                          CaseListing& listing, CancelCheck cancelled) {
    PendingCopy pending;
    if (Result<> prepared = prepare_copy(source, target, listing, cancelled, pending);
        !prepared.ok())
        return prepared;
    return finish_copy(pending, cancelled);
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
