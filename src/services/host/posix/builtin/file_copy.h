// Copying one file without ever harming the target. The data go to a new temporary file in
// the target's directory, which is given the source's modification time and permission
// bits (and an existing target's owner and group, where the program may set them), flushed
// to disk (fsync) and renamed over the target only when it is complete. Any failure, a
// Ctrl+C included, removes the temporary file and leaves an existing target as it was; so
// do a source whose size, modification time or change time moved while it was read, and a
// signal that ends the program.
// Every file operation is made on directories opened part by part (held_path.h): a link on
// the way, for the source or the target, is followed only when it belongs to the user
// running the program or to the owner of the directory that holds it. A target that is such
// a link is written through: the file it leads to is replaced and the link stays. Holes of
// sparse files stay holes.
//
// The copy comes in two steps so that a command copying many small files can write them
// all before one flush puts them on the disk (CopyBatch). Such a command may write a copy
// whose target does not exist yet into an unnamed file (O_TMPFILE on Linux) that stays open
// until it is flushed and then linked in under the target's name: one new entry in the
// target directory instead of a temporary one made, renamed and removed. Where that cannot
// be done, the named temporary file serves.
//
// Every change a copy makes in a directory is bracketed for the drive table's case listing
// (case_listing.h), which the copy is given, so that the listing stays current.
//
// Every step gives back a Result: a failure says why in the words of copy_failure.h. The
// bytes are moved by data_copy.h; the source and the file the target leads to are checked,
// and the copy given their status, by copy_ends.h.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/builtin/held_path.h"
#include "services/host/posix/builtin/interpreter.h"
#include "services/host/posix/case_listing.h"
#include "services/host/posix/fd.h"
#include "services/result.h"

namespace marloven {

inline constexpr const char* kOntoItself = "File cannot be copied onto itself";
inline constexpr const char* kSourceChanged = "the source changed during the copy";
inline constexpr const char* kOtherUsersLink = "the target is another user's link";

// How a command's copies read and write their data: a source in ASCII mode is read up to
// its first end-of-file mark (Ctrl+Z), a target in ASCII mode ends with one; with verify, a
// copy is read back once it is on the disk (dropped from the file cache first where the
// system allows) and compared with its source before it is put in place.
struct CopyForm {
    bool text_source = false, text_target = false, verify = false;
};

// One source of a join, in the mode it is read in.
struct JoinSource {
    std::string path;
    bool text = false;
    bool listed = false; // from a listing: a regular file
};

// What every copy of one command shares: the drive table's case listing, the directories the
// command has opened, and the check for Ctrl+C.
struct CopyContext {
    CaseListing& listing;
    HeldDirectories& dirs;
    CancelCheck cancelled;
    // The directory a listing's sources come from: no target's link may lead into it, where
    // a copy would overwrite one of the command's own sources.
    const struct stat* source_dir = nullptr;
    CopyMeter* meter = nullptr; // told of the data as they move
    CopyForm form{};
};

// A copy whose data are in its temporary file, waiting to be flushed and put in place. The
// temporary file goes when the pending copy does, unless it was put in place.
class PendingCopy {
  public:
    PendingCopy() = default;
    PendingCopy(PendingCopy&& other) noexcept { *this = std::move(other); }
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    ~PendingCopy() { discard(); }

    std::uint64_t size() const { return size_; }
    // The file that the copy replaces or makes: the target, or where its links lead.
    const std::string& target() const { return target_; }
    // Whether a file was there to be replaced when the copy was prepared.
    bool replaces() const { return replaces_; }

    // Whether it is an unnamed file, open until it is put in place.
    bool unnamed() const { return unnamed_; }

    // Closes a named temporary file; its data wait in the file cache for a flush of the
    // whole file system. A failure discards the copy.
    Result<> close_file();
    // Flushes the copy's data to disk on its own.
    Result<> flush() const;
    // Renames the copy over its target, or links an unnamed one in under the target's name;
    // its data must be on the disk already. With replaced, the file renamed over is held
    // open there (when it could be opened), so that the freeing of its blocks, which may wait
    // for the disk, comes where that is closed.
    Result<> put_in_place(Fd* replaced = nullptr);
    // Once its data are on the disk: reads the copy back and compares it with its sources,
    // when the copy was made to be verified (nothing to do otherwise).
    Result<> verify(CancelCheck cancelled) const;

  private:
    friend Result<> prepare_copy(const std::string&, const std::string&, const CopyContext&,
                                 PendingCopy&, bool, bool, bool);
    friend Result<> finish_copy(PendingCopy&, CancelCheck);
    friend Result<> prepare_join(const std::vector<JoinSource>&, const std::string&, bool,
                                 const CopyContext&, PendingCopy&);

    friend class CopyBatch;
    void discard();
    // Takes the names of the target where, which the copy is to replace or make.
    void take_names(const HeldName& where, const CopyContext& context);
    // The part of prepare_copy after its source is open as in (its status: st) and its target
    // found (or why not).
    static Result<> write(const std::string& source, const std::string& target,
                          const CopyContext& context, bool listed, bool unnamed_ok, const Fd& in,
                          const struct stat& st, Result<HeldName> found, PendingCopy& pending);
    // Makes the temporary file beside the target where (an unnamed one when unnamed_ok and
    // the system allows), for a copy to be given the permission bits mode, and takes the
    // target's names; made gets the new file's status. A target not looked up gets no named
    // one: no file then.
    Result<> start(const HeldName& where, const CopyContext& context, bool unnamed_ok, mode_t mode,
                   struct stat& made);

    CaseListing* listing_ = nullptr; // of the directories the copy changes
    HeldDir dir_;                    // where the temporary file and the target are
    std::string dir_path_, temp_name_, target_name_;
    std::string target_; // dir_path_ and target_name_ joined
    Fd fd_;
    std::uint64_t size_ = 0;
    dev_t device_ = 0; // the file system the temporary file is on
    bool replaces_ = false, unnamed_ = false;
    // What a verified copy is compared with: its sources, and whether it ends with an
    // end-of-file mark; dirs_ to open them again (null: not verified).
    HeldDirectories* dirs_ = nullptr;
    std::vector<JoinSource> sources_;
    bool text_end_ = false;
};

// Writes the copy of source into a new temporary file beside target, an unnamed one when
// unnamed_ok and the target does not exist. listed: the source came from a listing, and must
// be a regular file. known_new: a listing of the target's directory has just found no entry
// of its name. A failure leaves nothing behind.
Result<> prepare_copy(const std::string& source, const std::string& target,
                      const CopyContext& context, PendingCopy& pending, bool listed = false,
                      bool unnamed_ok = false, bool known_new = false);
// Writes the sources one after another into a new temporary file beside target, each in its
// mode, and with text_end an end-of-file mark after them: the join, with the first source's
// permission bits and the time it is made. The target may be one of the sources (the first:
// the append form); the caller refuses any other.
Result<> prepare_join(const std::vector<JoinSource>& sources, const std::string& target,
                      bool text_end, const CopyContext& context, PendingCopy& pending);
// Flushes a prepared copy to disk (and verifies it when it was made to be) and renames it
// over its target, unless Ctrl+C has come:
// a copy not yet in place when it comes is given up.
Result<> finish_copy(PendingCopy& pending, CancelCheck cancelled);

class CopyWorkers; // the threads of a batch (file_copy.cpp)
struct CopyDone;   // a copy one of them made or gave back
struct EarlyFlush; // flushes a batch has one of them make before its end

// Copies prepared one after another, then flushed to disk together and put in place. Each
// named temporary file is closed once the next copy is added; unnamed ones (when the batch
// may make them) stay open, at most half the descriptors the process may open (the soft
// limit raised for as long as the batch lives, where the hard one lets it), and full() says
// when the batch should be settled for that reason. A listing's plain copies (a small regular
// file to a new target, as an unnamed file, or replacing one, without text modes or verify)
// are made on a few threads of the batch's own once it has made a hundred or so of them, where
// the process may run on two processors or more: every check and look-up, and every change
// of a directory, stays on the calling thread, which hands a worker the open source (and the
// temporary file) and the target directory; a copy a worker could not make is made again
// here the usual way, so that it fails or falls back as it would have. A batch of one is
// flushed by an fsync of its file, a larger one on each file system that holds its temporary
// files: by one flush of that file system where that is a real flush that reports its errors
// (syncfs on Linux 5.8 and later, on the file systems known to honour it), else by an fsync of
// each file; and only then is any of them renamed over or linked in as its target. A flush
// that fails fails the copies it covers. Once half a batch is prepared, where it has threads,
// one of them makes the whole file system flushes, so that the disk writes that half while
// the rest is made; they count only as a start: the flushes at the end are made all the
// same, after them, and a failure of either fails the copies there.
class CopyBatch {
  public:
    CopyBatch(const CopyContext& context, bool unnamed = false);
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Writes the copy of source into a temporary file beside target (known_new: as for
    // prepare_copy). A failure leaves nothing behind and adds nothing to the batch; a copy
    // handed to one of the batch's threads is added, and a failure there is its result.
    Result<> add(const std::string& source, const std::string& target, bool listed = false,
                 bool known_new = false);
    // The copies added since the last settle, in order (one still being made waited for); the
    // copy added last, and giving it up.
    const PendingCopy& at(std::size_t i);
    const PendingCopy& last() const;
    void drop_last();
    // Waits for the copies being made on the batch's threads: then each copy added is
    // prepared, or failed with its own result.
    void wait();
    std::size_t files() const { return copies_.size(); }
    // The sizes of the copies added since the last settle, in order: what settle() places.
    std::vector<std::uint64_t> sizes() const {
        std::vector<std::uint64_t> all;
        for (const Entry& entry : copies_)
            all.push_back(entry.pending.size());
        return all;
    }
    bool full() const { return open_limit_ > 0 && open_ >= open_limit_; }
    // Whether some copy was linked in: the file system then needs a flush of its own
    // (sync_directory's whole_file_system) for the new links to be on the disk.
    bool linked() const { return linked_; }
    std::uint64_t bytes() const { return bytes_; }
    // Flushes and places the copies added since the last settle; their results, in the
    // order they were added. A Ctrl+C before they are in place gives them all up.
    std::vector<Result<>> settle();

  private:
    struct Entry {
        PendingCopy pending;
        Result<> result;        // a failure once it was prepared (closing its file)
        bool in_worker = false; // being made on one of the batch's threads
        // A small file it replaces is let go by one of the batch's threads.
        bool replaced_let_go_there = false;
    };
    // The first copy's file on a file system (or the directory of a copy handed to a worker),
    // open from before any of the batch's data there were written, and whether a flush of that
    // whole file system reports its errors.
    struct Watch {
        dev_t device;
        Fd fd;
        bool real_flush;
    };
    void hold_file_system(const PendingCopy& copy);
    void hold_file_system_of(const HeldDir& dir);
    void add_watch(dev_t device, Fd fd);
    void wait_closed(Entry& entry);
    bool may_hand_off(const Result<HeldName>& found, const struct stat& st, bool unnamed_ok);
    void collect(bool wait);
    void take_back(CopyDone& done);
    const Watch* watch_of(dev_t device) const;
    static Result<> flush_on(const Watch* watch, const std::vector<const PendingCopy*>& copies);
    void start_early_flush();
    // The error number the early flush of device's file system ended with; 0 for none.
    int early_flush_error(dev_t device) const;
    void end_early_flush();
    CopyContext context_;
    std::size_t open_ = 0, open_limit_ = 0; // unnamed files open in the batch, and how many may be
    struct rlimit saved_limit_ {};          // the limit on open files before the batch raised it
    bool limit_raised_ = false;
    bool linked_ = false;
    std::vector<Entry> copies_;
    std::uint64_t bytes_ = 0;
    std::vector<Watch> watches_;
    const Fd* watched_dir_ = nullptr; // the directory whose file system was held last
    // The threads that make copies (none yet, or none to be had), and how many copies were
    // made here that they could have made.
    std::unique_ptr<CopyWorkers> workers_;
    std::size_t made_here_ = 0;
    bool no_workers_ = false;
    // The flushes started before the end, on one of the workers (null: none yet).
    std::unique_ptr<EarlyFlush> early_;
    bool early_tried_ = false;
};

// A file of a command's batch: its source, where it goes, and its result so far (a failure
// before it could be added to the batch, or once the batch is settled, its own).
struct BatchedFile {
    std::string source, to;
    Result<> result;
};
struct SettledFiles {
    std::size_t copied = 0;
    bool interrupted = false; // Ctrl+C ended a copy
};
// Settles batch, which holds the copies of those files whose result is a success, in order:
// gives each of them its own result from there, tells streams of every file that failed
// ("Cannot copy SOURCE to TARGET: why") and the tally of the bytes copied. How many were
// copied, and whether Ctrl+C ended one.
SettledFiles settle_files(CopyBatch& batch, std::vector<BatchedFile>& files,
                          const CommandStreams& streams);

// How many prepared copies wait for one flush at most, in files and in bytes. A waiting copy
// holds its names (some 300 bytes with its report) and its data in the file cache; one to a
// target not there yet also holds its open unnamed file, and the batch is settled early when
// those reach half the descriptors the process may open (CopyBatch::full).
inline constexpr std::size_t kBatchFiles = 1024;
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;

// Both steps.
Result<> copy_file_safely(const std::string& source, const std::string& target,
                          const CopyContext& context);

// Reads a source to its end and keeps nothing: a copy to the null device.
Result<> read_through(const std::string& source, const CopyContext& context, bool listed);

// Makes the renames in a directory durable, and with whole_file_system the links made there
// too (the linked files' own records included). A file system that cannot flush a directory
// on its own (EINVAL) counts as done.
Result<> sync_directory(const std::string& dir, HeldDirectories& dirs,
                        bool whole_file_system = false);

} // namespace marloven
