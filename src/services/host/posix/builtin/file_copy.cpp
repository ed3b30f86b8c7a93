// Pending copies and batches of them: a copy prepared in a temporary file beside its target,
// flushed to disk on its own or with the rest of its batch, and then put in place.
#include "services/host/posix/builtin/file_copy.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/statfs.h>
#include <sys/utsname.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/copy_ends.h"
#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/builtin/data_copy.h"
#include "services/host/posix/descriptor_table.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/temporary_files.h"

namespace marloven {

namespace {

#ifdef O_TMPFILE
// Whether unnamed files can be given a name later (link_unnamed: /proc/self/fd is what serves
// every user).
bool unnamed_files_linkable() {
    static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
    return proc_fds;
}

// An unnamed file in the directory open as dir, made with the permission bits mode and given
// a name later. -1 when the kernel, the file system or a missing /proc does not allow it.
int unnamed_file(int dir, mode_t mode) {
    if (!unnamed_files_linkable()) return -1;
    return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}
#endif

// The permission bits a copy is made with. A copy that makes a new file has its own from the
// start, so that they need no change of their own, but for the bits that let others write:
// while it is written, nobody else may. One that replaces a file is this user's alone until
// it has that file's owner and group.
mode_t made_mode(mode_t source_mode, bool replaces) {
    return replaces ? 0600 : (source_mode & 0755) | 0600;
}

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
        listing_->before_change(dir_path_, dir_->get());
        remove_temporary_file(dir_->get(), temp_name_);
        listing_->after_change(dir_path_, {}, dir_->get());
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

Result<> PendingCopy::put_in_place(Fd* replaced) {
    if (Result<> closed = close_file(); !closed.ok()) return closed;
    if (unnamed_) {
        listing_->before_change(dir_path_, dir_->get());
        const bool linked = link_unnamed(fd_.get(), dir_->get(), target_name_.c_str());
        const int err = errno;
        listing_->after_change(dir_path_, linked ? target_name_ : std::string(), dir_->get());
        fd_.reset(); // linked or not, the unnamed file is done with
        if (linked) return {};
        // Another program made the target meanwhile: its file stays.
        if (err == EEXIST) return copy_refused("the target was made by another program meanwhile");
        return copy_failed(err, "putting the copy in place");
    }
#ifdef O_PATH
    if (replaced)
        replaced->reset(
            ::openat(dir_->get(), target_name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
#endif
    listing_->before_change(dir_path_, dir_->get());
    const bool placed = put_temporary_file_in_place(dir_->get(), temp_name_, target_name_);
    const int err = errno;
    listing_->after_change(dir_path_, target_name_, dir_->get());
    if (!placed) {
        if (replaced) replaced->reset();
        discard();
        return copy_failed(err, "putting the copy in place");
    }
    temp_name_.clear();
    return {};
}

Result<> PendingCopy::start(const HeldName& where, const CopyContext& context, bool unnamed_ok,
                            mode_t mode, struct stat& made) {
    const int dir = where.dir->get();
    const mode_t new_mode = made_mode(mode, where.exists);
    take_names(where, context);
#ifdef O_TMPFILE
    // An unnamed file is linked in, and that link is made durable by a flush of the whole
    // file system: only where that is a real one.
    if (unnamed_ok && !where.exists &&
        context.dirs.once_for(where.dir, file_system_flush_reports_errors)) {
        fd_.reset(unnamed_file(dir, new_mode));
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
        context.listing.before_change(where.dir_path, dir);
        fd_.reset(create_temporary_file(dir, temp_name, new_mode));
        // Not added to the listing: it goes again when the copy is put in place or given up.
        context.listing.after_change(where.dir_path, {}, dir);
        if (!fd_) return copy_failed(errno, "creating a temporary file in " + where.dir_path);
        temp_name_ = temp_name;
    }
    if (::fstat(fd_.get(), &made) != 0) return copy_failed(errno, "writing the copy");
    device_ = made.st_dev;
    if (context.form.verify) dirs_ = &context.dirs;
    return {};
}

void PendingCopy::take_names(const HeldName& where, const CopyContext& context) {
    listing_ = &context.listing;
    dir_ = where.dir;
    dir_path_ = where.dir_path;
    target_name_ = where.name;
    target_ = where.path();
    replaces_ = where.exists;
}

namespace {
Result<> end_text(int fd, off_t& at) {
    while (::pwrite(fd, &kEndOfText, 1, at) != 1)
        if (errno != EINTR) return copy_failed(errno, "writing the copy");
    ++at;
    return {};
}
} // namespace

namespace {
// Opens the source of a copy into in (its status: st) and finds where its copy goes.
Result<WriteTarget> copy_ends(const std::string& source, const std::string& target,
                              const CopyContext& context, bool listed, bool unnamed_ok,
                              bool known_new, Fd& in, struct stat& st) {
    if (Result<> opened =
            open_checked_source(source, context.dirs, listed, context.cancelled, in, st);
        !opened.ok())
        return opened.failure();
    if (S_ISDIR(st.st_mode)) return copy_refused("the source is a directory");
    // A target known to be new goes to an unnamed file without a look of its own: linking it
    // in fails rather than replace a file made there meanwhile.
    return known_new && unnamed_ok ? hold_new_name(target, context.dirs)
                                   : write_target(target, st, context.dirs, context.source_dir);
}
} // namespace

Result<> prepare_copy(const std::string& source, const std::string& target,
                      const CopyContext& context, PendingCopy& pending, bool listed,
                      bool unnamed_ok, bool known_new) {
    pending.discard();
    Fd in;
    struct stat st;
    Result<WriteTarget> found =
        copy_ends(source, target, context, listed, unnamed_ok, known_new, in, st);
    return PendingCopy::write(source, target, context, listed, unnamed_ok, in, st, std::move(found),
                              pending);
}

Result<> PendingCopy::write(const std::string& source, const std::string& target,
                            const CopyContext& context, bool listed, bool unnamed_ok, const Fd& in,
                            const struct stat& st, Result<WriteTarget> found,
                            PendingCopy& pending) {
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

// ---- The batch's threads

namespace {

constexpr off_t kHandedSize = off_t{1} << 20; // larger copies stay, their progress told as it comes
// A command's first copies are made here: over a directory of fewer, threads were measured
// to cost more than they save.
constexpr std::size_t kMadeHereFirst = 128;
constexpr std::size_t kMostWorkers = 4;     // more were not found to help
constexpr std::size_t kLeastProcessors = 2; // on one, the threads would only take turns
constexpr std::size_t kGroup = 8;           // copies handed over, and taken by a worker, at once
constexpr std::size_t kWaitingPerWorker = 2 * kGroup; // handed over and not yet taken back
constexpr std::size_t kRoomForHandedCopies = 64;      // unnamed files a batch may hold, at least
#if defined(__SANITIZE_ADDRESS__)
#define MARLOVEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARLOVEN_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef MARLOVEN_ADDRESS_SANITIZER
constexpr std::size_t kWorkerStack = std::size_t{4} << 20; // the sanitizer's frames are large
#else
// copy_data's buffer for small ranges (64 KiB) and the calls below it; only what is touched
// is memory.
constexpr std::size_t kWorkerStack = std::size_t{256} << 10;
#endif

// Ctrl+C, as a worker sees it: its pool's flag.
thread_local const std::atomic<bool>* t_given_up = nullptr;
bool worker_given_up() {
    return t_given_up->load(std::memory_order_relaxed);
}

// The processors this process may run on, as many workers, up to a few (none on fewer than
// kLeastProcessors).
std::size_t workers_wanted() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), 1, kMostWorkers);
#else
    return 1;
#endif
}

} // namespace

// The whole file system flushes a batch starts early, made on one of its workers: each file
// system's own descriptor (one of the batch's watches, open until the batch is settled) and
// the error its flush ended with.
struct EarlyFlush {
    struct FileSystem {
        dev_t device;
        int fd;
        int error = 0;
    };
    std::vector<FileSystem> file_systems;
    void run() {
#ifdef __linux__
        for (FileSystem& f : file_systems)
            if (::syncfs(f.fd) != 0) f.error = errno;
#endif
    }
};

// What a worker is given: the open source, its status, the directory its copy goes to and the
// copy's place in its batch; and the words it was added with, should it be made again.
struct CopyTask {
    std::size_t index = 0;
    std::string source, target;
    struct stat st {};
    // A copy that replaces a file: its named temporary file (below), made and told to the
    // listing here, its status as made, and the status of the file it replaces.
    struct stat made {
    }, replaced{};
    Fd in;
    int dir = -1;
    Fd out;
    bool listed = false, known_new = false;
    bool replaces = false;
};

// A task back from a worker: its copy complete in an unnamed file (and the file system that is
// on), or none when the worker could not make it; refused: the system made no unnamed file.
struct CopyDone {
    dev_t device = 0;
    CopyTask task;
    Fd made;
    bool refused = false;
};

// The worker threads of a batch and the two queues between them and the batch, the only data
// they share, under one lock: the workers see nothing else of the batch, and Ctrl+C reaches
// them as a flag. A worker makes the unnamed file, writes the data, checks the source and
// gives the copy its status; nothing else.
class CopyWorkers {
  public:
    CopyWorkers() = default;
    ~CopyWorkers();
    CopyWorkers(const CopyWorkers&) = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;

    // Threads for the processors the process may run on, up to a few; none where that is one
    // or none would start.
    static std::unique_ptr<CopyWorkers> start();
    // Hands a task over, with the others of its group once that is full.
    void hand(CopyTask task);
    // The tasks done since the last take; with wait, one waited for a little when none is
    // (the tasks of a group not full handed over first).
    std::vector<CopyDone>& take(bool wait);
    std::size_t waiting() const { return waiting_; }
    bool busy() const { return waiting_ >= kWaitingPerWorker * threads_.size(); }
    void give_up() { given_up_.store(true, std::memory_order_relaxed); }
    // Hands over a file to be closed (a replaced file's last hold, whose blocks are freed as
    // it closes), with the others of its group once that is full; the workers close those
    // before they take more copies. How many are not closed yet.
    void let_go(Fd fd);
    void pass_on_let_go();
    std::size_t letting_go() const { return letting_go_.load(std::memory_order_relaxed); }
    // Has a worker make early's flushes before it takes more copies; wait_early() waits until
    // they are made.
    void flush_early(EarlyFlush& early);
    void wait_early();

  private:
    static void* run(void* self);
    template <typename Item, typename Queue>
    void pass_group(std::vector<Item>& group, Queue& queue);
    void pass_on();
    void work();
    static CopyDone make(CopyTask task, bool given_up);

    std::mutex lock_;
    std::condition_variable work_come_, work_done_;
    std::deque<CopyTask> tasks_;
    std::vector<CopyDone> done_;
    std::vector<Fd> let_go_;
    std::atomic<std::size_t> letting_go_{0}; // handed over to be closed, not closed yet
    std::size_t idle_ = 0;
    bool taker_waits_ = false, ending_ = false;
    std::atomic<bool> given_up_{false};
    std::atomic<std::size_t> done_count_{0}; // done_'s size, for a look without the lock
    EarlyFlush* early_ = nullptr;            // flushes for a worker to make
    bool early_running_ = false;             // and being made
    std::condition_variable early_done_;
    // The batch's thread only:
    std::vector<pthread_t> threads_;
    std::vector<CopyTask> group_; // not yet handed over
    std::vector<Fd> let_go_group_;
    std::vector<CopyDone> taken_;
    std::size_t waiting_ = 0; // handed over and not yet taken back
    // A write past the file size limit fails in a worker too (EFBIG) rather than end the
    // program; held from the batch's thread, which alone may change the signal's handling.
    FileSizeSignalIgnored no_size_signal_;
};

std::unique_ptr<CopyWorkers> CopyWorkers::start() {
    const std::size_t count = workers_wanted();
    if (count < kLeastProcessors) return nullptr;
#ifdef M_ARENA_MAX
    // The workers allocate next to nothing: no malloc arena of their own.
    ::mallopt(M_ARENA_MAX, 1);
#endif
    auto workers = std::make_unique<CopyWorkers>();
    // Before the threads, so that the batch's descriptors need no growth of the table beside
    // them.
    grow_descriptor_table();
    workers->threads_.reserve(count);
    // Never more done than handed over: no worker grows the queue it fills.
    workers->done_.reserve(kWaitingPerWorker * count);
    workers->taken_.reserve(kWaitingPerWorker * count);
    workers->group_.reserve(kGroup);
    workers->let_go_group_.reserve(kGroup);
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return nullptr;
    ::pthread_attr_setstacksize(&attr, kWorkerStack);
    // Signals go to the thread that runs the command, never to a worker.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    for (std::size_t i = 0; i < count; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, &attr, run, workers.get()) != 0) break;
        workers->threads_.push_back(thread);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attr);
    if (workers->threads_.empty()) return nullptr;
    return workers;
}

CopyWorkers::~CopyWorkers() {
    give_up();
    {
        const std::lock_guard<std::mutex> held(lock_);
        ending_ = true;
    }
    work_come_.notify_all();
    for (pthread_t thread : threads_)
        ::pthread_join(thread, nullptr);
}

void CopyWorkers::hand(CopyTask task) {
    group_.push_back(std::move(task));
    ++waiting_;
    if (group_.size() >= kGroup) pass_on();
}

// A group at a time, so that the workers and this thread meet at the lock, and a worker is
// woken, once for several copies (or files to close).
template <typename Item, typename Queue>
void CopyWorkers::pass_group(std::vector<Item>& group, Queue& queue) {
    if (group.empty()) return;
    bool wake;
    {
        const std::lock_guard<std::mutex> held(lock_);
        for (Item& item : group)
            queue.push_back(std::move(item));
        wake = idle_ > 0;
    }
    group.clear();
    if (wake) work_come_.notify_one();
}

void CopyWorkers::pass_on() {
    pass_group(group_, tasks_);
}

void CopyWorkers::let_go(Fd fd) {
    letting_go_.fetch_add(1, std::memory_order_relaxed);
    let_go_group_.push_back(std::move(fd));
    if (let_go_group_.size() >= kGroup) pass_on_let_go();
}

void CopyWorkers::pass_on_let_go() {
    pass_group(let_go_group_, let_go_);
}

void CopyWorkers::flush_early(EarlyFlush& early) {
    bool wake;
    {
        const std::lock_guard<std::mutex> held(lock_);
        early_ = &early;
        wake = idle_ > 0;
    }
    if (wake) work_come_.notify_one();
}

void CopyWorkers::wait_early() {
    std::unique_lock<std::mutex> held(lock_);
    early_done_.wait(held, [&] { return !early_ && !early_running_; });
}

std::vector<CopyDone>& CopyWorkers::take(bool wait) {
    taken_.clear();
    if (!wait && done_count_.load(std::memory_order_acquire) == 0) return taken_;
    if (wait) pass_on();
    std::unique_lock<std::mutex> held(lock_);
    if (wait && done_.empty() && waiting_ > 0) {
        taker_waits_ = true;
        // A little at a time, so that the batch looks for Ctrl+C meanwhile.
        work_done_.wait_for(held, std::chrono::milliseconds(50));
        taker_waits_ = false;
    }
    taken_.swap(done_);
    done_count_.store(0, std::memory_order_relaxed);
    waiting_ -= taken_.size();
    return taken_;
}

void* CopyWorkers::run(void* self) {
    static_cast<CopyWorkers*>(self)->work();
    return nullptr;
}

void CopyWorkers::work() {
    t_given_up = &given_up_;
    CopyTask group[kGroup];
    CopyDone done[kGroup];
    Fd closing[kGroup];
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
        // An early flush first: the disk writes while the others make copies.
        if (early_) {
            EarlyFlush* early = early_;
            early_ = nullptr;
            early_running_ = true;
            held.unlock();
            early->run();
            held.lock();
            early_running_ = false;
            early_done_.notify_all();
            continue;
        }
        // Files let go first, so that their blocks are free before more are taken.
        if (!let_go_.empty()) {
            std::size_t n = 0;
            for (; n < kGroup && !let_go_.empty(); ++n) {
                closing[n] = std::move(let_go_.back());
                let_go_.pop_back();
            }
            if (!let_go_.empty() && idle_ > 0) work_come_.notify_one();
            held.unlock();
            for (std::size_t i = 0; i < n; ++i)
                closing[i].reset();
            letting_go_.fetch_sub(n, std::memory_order_relaxed);
            held.lock();
            continue;
        }
        if (tasks_.empty()) {
            if (ending_) return;
            ++idle_;
            work_come_.wait(held);
            --idle_;
            continue;
        }
        // A group's worth, or a fair share of what waits when that is less, so that the
        // others have some too.
        const std::size_t share = std::max<std::size_t>(1, tasks_.size() / (idle_ + 1));
        const std::size_t n = std::min({tasks_.size(), kGroup, share});
        for (std::size_t i = 0; i < n; ++i) {
            group[i] = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (!tasks_.empty() && idle_ > 0) work_come_.notify_one();
        held.unlock();
        for (std::size_t i = 0; i < n; ++i)
            done[i] = make(std::move(group[i]), given_up_.load(std::memory_order_relaxed));
        held.lock();
        for (std::size_t i = 0; i < n; ++i)
            done_.push_back(std::move(done[i]));
        done_count_.store(done_.size(), std::memory_order_release);
        if (taker_waits_) work_done_.notify_one();
    }
}

// The copy of a task, as prepare_copy makes it in an unnamed file; any failure, Ctrl+C
// included, leaves nothing (the unnamed file goes as it is closed) for the batch to make the
// copy again the usual way, failure and all.
CopyDone CopyWorkers::make(CopyTask task, bool given_up) {
    CopyDone done;
    done.task = std::move(task);
    CopyTask& t = done.task;
#ifdef O_TMPFILE
    try {
        Fd out = std::move(t.out);
        struct stat made = t.made;
        if (given_up) {
            out.reset();
        } else if (!t.replaces) {
            out.reset(unnamed_file(t.dir, made_mode(t.st.st_mode, false)));
            done.refused = !out && errno != EMFILE && errno != ENFILE;
            if (out && ::fstat(out.get(), &made) != 0) out.reset();
        }
        WriteTarget where; // of a replaced file, what the copy takes: its owner and group
        where.exists = t.replaces;
        where.st = t.replaced;
        if (out && copy_data_held(t.in.get(), out.get(), t.st, worker_given_up, nullptr).ok() &&
            source_unchanged(t.in.get(), t.st).ok() &&
            take_status(out.get(), t.st, where, made).ok()) {
            write_back_rest(out.get(), t.st.st_size);
            done.made = std::move(out);
            done.device = made.st_dev;
        }
    } catch (...) {
        done.made.reset(); // out of memory for a failure's words: made again, where it fails
    }
#else
    (void)given_up;
#endif
    done.task.in.reset();
    return done;
}

CopyBatch::CopyBatch(const CopyContext& context, bool unnamed) : context_(context) {
    struct rlimit limit;
    if (!unnamed || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // A listing's batch fills up: its room made once, not doubled on the way with the old
    // and the new both held (only what is filled is memory).
    copies_.reserve(kBatchFiles);
    // Room for a whole batch of unnamed files, as far as the hard limit allows (a soft one of
    // 1,024 is common), so that a batch is flushed for its size only; given back when the
    // batch goes.
    constexpr rlim_t kWanted = kMostDescriptors;
    static_assert(kMostDescriptors >= 2 * kBatchFiles + 256);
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
    end_early_flush(); // before the descriptors it flushes through are closed
    workers_.reset();  // its threads joined, the copies they had given up
    copies_.clear();
    watches_.clear();
    if (limit_raised_) ::setrlimit(RLIMIT_NOFILE, &saved_limit_);
}

Result<> CopyBatch::add(const std::string& source, const std::string& target, bool listed,
                        bool known_new) {
    if (workers_) {
        collect(false);
        while (workers_->busy())
            collect(true);
    }
    const bool unnamed_ok = open_ < open_limit_;
    Fd in;
    struct stat st;
    Result<WriteTarget> found =
        copy_ends(source, target, context_, listed, unnamed_ok, known_new, in, st);
    if (may_hand_off(found, st, unnamed_ok)) {
        const WriteTarget& where = found.value();
        CopyTask task;
        task.index = copies_.size();
        task.in = std::move(in);
        task.st = st;
        task.dir = where.dir->get();
        task.source = source;
        task.target = target;
        task.listed = listed;
        task.known_new = known_new;
        PendingCopy handed;
        if (where.exists) {
            // Its temporary file made here, where the case listing is told of the change.
            if (Result<> started = handed.start(where, context_, false, st.st_mode, task.made);
                !started.ok())
                return started;
            task.out = std::move(handed.fd_);
            task.replaced = where.st;
            task.replaces = true;
        } else {
            handed.take_names(where, context_);
            handed.unnamed_ = true;
            ++open_;
        }
        handed.size_ = static_cast<std::uint64_t>(st.st_size);
        if (!copies_.empty() && copies_.back().result.ok()) wait_closed(copies_.back());
        bytes_ += handed.size_;
        hold_file_system_of(where.dir);
        copies_.push_back(
            {std::move(handed), {}, true, where.exists && where.st.st_size <= kHandedSize});
        workers_->hand(std::move(task));
        start_early_flush();
        return {};
    }
    PendingCopy pending;
    Result<> r = PendingCopy::write(source, target, context_, listed, unnamed_ok, in, st,
                                    std::move(found), pending);
    if (!r.ok()) return r;
    if (pending.unnamed()) ++open_;
    // The copy before this one now waits closed; a failure to close it is its own result.
    if (!copies_.empty() && copies_.back().result.ok()) wait_closed(copies_.back());
    bytes_ += pending.size();
    copies_.push_back({std::move(pending), {}});
    start_early_flush();
    return r;
}

void CopyBatch::wait_closed(Entry& entry) {
    hold_file_system(entry.pending);
    entry.result = entry.pending.close_file();
}

// Whether a copy whose ends are found goes to a worker: a small regular file, to a new target
// (to be made an unnamed file) or replacing one, with room for it among the descriptors,
// nothing the worker would have to tell as it goes. The threads start after a few such copies
// made here.
bool CopyBatch::may_hand_off(const Result<WriteTarget>& found, const struct stat& st,
                             bool unnamed_ok) {
#ifdef O_TMPFILE
    const CopyForm& form = context_.form;
    if (no_workers_ || !found.ok() || (!unnamed_ok && !found.value().exists) || form.text_source ||
        form.text_target || form.verify || !S_ISREG(st.st_mode) || st.st_size > kHandedSize ||
        open_limit_ < kRoomForHandedCopies || !unnamed_files_linkable() ||
        !context_.dirs.once_for(found.value().dir, file_system_flush_reports_errors))
        return false;
    if (!workers_) {
        if (made_here_++ < kMadeHereFirst) return false;
        workers_ = CopyWorkers::start();
        no_workers_ = !workers_;
        if (no_workers_) return false;
    }
    // Each copy handed over holds its source open too, and one that replaces a file its
    // temporary file, until the worker is done with it.
    return open_ + 2 * workers_->waiting() + 2 <= open_limit_;
#else
    (void)found, (void)st, (void)unnamed_ok;
    return false;
#endif
}

// Takes back what the workers have done (with wait, after a little wait for one), and with a
// wait tells them of Ctrl+C.
void CopyBatch::collect(bool wait) {
    if (wait && context_.cancelled()) workers_->give_up();
    for (CopyDone& done : workers_->take(wait))
        take_back(done);
}

// A copy back from a worker: its unnamed file taken into its place in the batch, or the copy
// made again here the usual way.
void CopyBatch::take_back(CopyDone& done) {
    Entry& entry = copies_[done.task.index];
    entry.in_worker = false;
    PendingCopy& pending = entry.pending;
    if (done.made) {
        pending.fd_ = std::move(done.made);
        pending.device_ = done.device;
        if (CopyMeter* meter = context_.meter) {
            meter->begin_file();
            meter->moved(pending.size_);
            meter->end_file();
        }
        if (!pending.unnamed()) wait_closed(entry);
        // The look for Ctrl+C that its data had here, made for it once they are written.
        if (context_.cancelled()) workers_->give_up();
        return;
    }
    if (done.refused) no_workers_ = true; // no unnamed files here after all: none handed over
    if (pending.unnamed()) --open_;
    bytes_ -= pending.size_;
    pending = PendingCopy(); // a temporary file made for it goes
    const CopyTask& task = done.task;
    entry.result = prepare_copy(task.source, task.target, context_, pending, task.listed,
                                open_ < open_limit_, task.known_new);
    if (!entry.result.ok()) return;
    if (pending.unnamed()) ++open_;
    bytes_ += pending.size();
    wait_closed(entry);
}

void CopyBatch::wait() {
    while (workers_ && workers_->waiting() > 0)
        collect(true);
}

const PendingCopy& CopyBatch::at(std::size_t i) {
    while (copies_[i].in_worker)
        collect(true);
    return copies_[i].pending;
}

const PendingCopy& CopyBatch::last() const {
    return copies_.back().pending;
}

void CopyBatch::drop_last() {
    while (copies_.back().in_worker)
        collect(true);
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
    add_watch(copy.device_, Fd(::fcntl(copy.fd_.get(), F_DUPFD_CLOEXEC, 0)));
}

// For a copy handed to a worker, whose file is not made yet: its directory opened again, before
// the worker writes anything there.
void CopyBatch::hold_file_system_of(const HeldDir& dir) {
    if (dir.get() == watched_dir_) return;
    watched_dir_ = dir.get();
    struct stat st;
    if (::fstat(dir->get(), &st) != 0 || watch_of(st.st_dev)) return;
    add_watch(st.st_dev, Fd(::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

void CopyBatch::add_watch(dev_t device, Fd fd) {
    Watch w{device, std::move(fd), false};
    w.real_flush = w.fd && file_system_flush_reports_errors(w.fd.get());
    watches_.push_back(std::move(w));
}

const CopyBatch::Watch* CopyBatch::watch_of(dev_t device) const {
    for (const Watch& w : watches_)
        if (w.device == device) return &w;
    return nullptr;
}

// Once, when half a batch is prepared, where the batch has workers: on each file system held
// whose whole flush is a real one, made on one of them. The flush takes up what the
// descriptor's open has seen since (a failure it reports is no longer reported to the flush
// at the end): kept, it fails the copies there as that would.
void CopyBatch::start_early_flush() {
#ifdef __linux__
    if (early_tried_ || !workers_ || (copies_.size() < kBatchFiles / 2 && bytes_ < kBatchBytes / 2))
        return;
    early_tried_ = true;
    auto early = std::make_unique<EarlyFlush>();
    for (const Watch& w : watches_)
        if (w.real_flush) early->file_systems.push_back({w.device, w.fd.get()});
    if (early->file_systems.empty()) return;
    workers_->flush_early(*early);
    early_ = std::move(early);
#endif
}

void CopyBatch::end_early_flush() {
    if (early_ && workers_) workers_->wait_early();
}

int CopyBatch::early_flush_error(dev_t device) const {
    if (early_)
        for (const EarlyFlush::FileSystem& f : early_->file_systems)
            if (f.device == device) return f.error;
    return 0;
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
    wait();
    end_early_flush();
    std::vector<Result<>> results;
    results.reserve(copies_.size());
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
            waiting.reserve(copies_.size());
            for (const Entry& other : copies_)
                if (other.result.ok() && other.pending.device_ == device)
                    waiting.push_back(&other.pending);
            const int early_error = early_flush_error(device);
            flushed.emplace_back(
                device, early_error ? copy_failed(early_error, "flushing the copies to disk")
                                    : flush_on(watch_of(device), waiting));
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
        // A small file replaced is let go on one of the threads, where there are some, while
        // the others are renamed: the freeing of its blocks may wait for the disk (a discard).
        // Not while so many wait to be closed that the descriptors run short.
        const auto let_go_there = [&](const Entry& e) {
            return e.replaced_let_go_there && workers_ &&
                   workers_->letting_go() + open_ + kRoomForHandedCopies <= open_limit_;
        };
        for (Entry& e : copies_) {
            const bool unnamed = e.pending.unnamed();
            Fd replaced;
            if (e.result.ok())
                e.result = e.pending.put_in_place(let_go_there(e) ? &replaced : nullptr);
            if (replaced) workers_->let_go(std::move(replaced));
            linked_ = linked_ || (unnamed && e.result.ok());
            results.push_back(e.result);
        }
        if (workers_) workers_->pass_on_let_go();
    }
    copies_.clear(); // gives up the temporary files of copies not put in place
    open_ = 0;
    bytes_ = 0;
    watches_.clear();
    watched_dir_ = nullptr;
    early_.reset();
    early_tried_ = false;
    return results;
}

SettledFiles settle_files(CopyBatch& batch, std::vector<BatchedFile>& files,
                          const CommandStreams& streams) {
    batch.wait(); // the sizes of copies made again are theirs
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
    // Made once for a directory kept from job to job: its flush then also tells a failure to
    // write the directory back that came since the last job's flush, which the renames made
    // since may have met.
    const int fd = dirs.readable(held.value());
    if (fd < 0) return copy_failed(errno, doing);
#ifdef __linux__
    // A link changes the linked file's own record too, which a flush of the directory alone
    // need not write (ext4 without a journal); where a whole file system's flush is no real
    // one, the files were flushed one by one before they were linked. That flush tells every
    // failure on the file system since its descriptor was opened: through one opened now, a
    // failure already told (to a batch's own flush, in a job before) is not told again.
    if (whole_file_system && file_system_flush_reports_errors(fd)) {
        Fd now(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!now || ::syncfs(now.get()) != 0) return copy_failed(errno, doing);
    }
#endif
    if (::fsync(fd) != 0 && errno != EINVAL) return copy_failed(errno, doing);
    return {};
}

} // namespace marloven
