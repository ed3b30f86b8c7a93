// Copying one file without ever harming the target. The data go to a new temporary file in
// the target's directory, which is given the source's modification time and permission
// bits, flushed to disk (fsync) and renamed over the target only when it is complete. Any
// failure, a Ctrl+C included, removes the temporary file and leaves an existing target as it
// was. Symbolic links are followed for the source; a target that is a link is replaced,
// never written through. Holes of sparse files stay holes.
//
// The copy comes in two steps so that a command copying many small files can write them
// all before one flush puts them on the disk (CopyBatch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/host/posix/interpreter.h"

namespace marloven {

struct FileCopyResult {
    enum Outcome { copied, failed, cancelled } outcome = copied;
    std::string reason; // why it failed, for the user
};

inline constexpr const char* kOntoItself = "File cannot be copied onto itself";

// A copy whose data are in its temporary file, waiting to be flushed and put in place. The
// temporary file goes when the pending copy does, unless it was put in place.
class PendingCopy {
  public:
    PendingCopy() = default;
    PendingCopy(PendingCopy&& other) noexcept { *this = std::move(other); }
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    ~PendingCopy() { discard(); }

    std::uint64_t size() const { return size_; }
    const std::string& temp_path() const { return temp_; }

    // Closes the temporary file; its data wait in the file cache for a flush of the whole
    // file system. A failure discards the copy.
    FileCopyResult close_file();
    // Renames the copy over its target; its data must be on the disk already.
    FileCopyResult put_in_place();

  private:
    friend FileCopyResult prepare_copy(const std::string&, const std::string&, CancelCheck,
                                       PendingCopy&);
    friend FileCopyResult finish_copy(PendingCopy&, CancelCheck);
    friend class CopyBatch;
    void discard();

    std::string temp_, target_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Writes the copy of source into a new temporary file beside target. A result other than
// copied leaves nothing behind.
FileCopyResult prepare_copy(const std::string& source, const std::string& target,
                            CancelCheck cancelled, PendingCopy& pending);
// Flushes a prepared copy to disk and renames it over its target, unless Ctrl+C has come:
// a copy not yet in place when it comes is given up.
FileCopyResult finish_copy(PendingCopy& pending, CancelCheck cancelled);

// Copies prepared one after another, then flushed to disk together and put in place. Each
// temporary file is closed once the next copy is added, so that a batch holds no more than
// one open file; a batch of one is flushed by an fsync of its file, a larger one by a
// single flush of the file system that holds the temporary files (syncfs on Linux, else an
// fsync of each), and only then is any of them renamed over its target.
class CopyBatch {
  public:
    explicit CopyBatch(CancelCheck cancelled) : cancelled_(cancelled) {}
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Writes the copy of source into a temporary file beside target. A result other than
    // copied leaves nothing behind and adds nothing to the batch.
    FileCopyResult add(const std::string& source, const std::string& target);
    std::size_t files() const { return copies_.size(); }
    std::uint64_t bytes() const { return bytes_; }
    // Flushes and places the copies added since the last settle; their results, in the
    // order they were added. A Ctrl+C before they are in place gives them all up.
    std::vector<FileCopyResult> settle();

  private:
    CancelCheck cancelled_;
    struct Entry {
        PendingCopy pending;
        FileCopyResult result; // a failure once it was prepared (closing its file)
    };
    std::vector<Entry> copies_;
    std::uint64_t bytes_ = 0;
    int watch_ = -1; // the first target's directory, open from before any data were written
};

// Both steps.
FileCopyResult copy_file_safely(const std::string& source, const std::string& target,
                                CancelCheck cancelled);

// Reads a source to its end and keeps nothing: a copy to the null device.
FileCopyResult read_through(const std::string& source, CancelCheck cancelled);

// Makes the renames in a directory durable: 0, or the error number of the failure. A file
// system that cannot flush a directory on its own (EINVAL) counts as done.
int sync_directory(const std::string& dir);

} // namespace marloven
