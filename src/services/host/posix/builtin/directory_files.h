// The regular files of a directory (links followed) whose names match a copy pattern (all
// when it is empty), in name order, a chunk at a time: each chunk holds the smallest names
// after the last one handed out, at most a chunk's count of them, found by a fresh read of
// the directory. Memory stays bounded however many files the directory holds, and a
// directory of n files is read n / chunk + 1 times.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

// Some 256 KiB of names of DOS length: small enough that a command's memory stays the same
// from one chunk's worth of files up (its chunks are then full, however many there are),
// large enough that a directory is read only once for every 8,192 files.
inline constexpr std::size_t kChunkFiles = 8192;

class DirectoryFiles {
  public:
    DirectoryFiles() = default; // no directory: no files
    DirectoryFiles(std::string dir, std::string_view pattern, std::size_t chunk = kChunkFiles)
        : dir_(std::move(dir)), pattern_(pattern), chunk_(chunk), done_(false) {}

    const std::string& dir() const { return dir_; }
    // The names of the next chunk, in name order; false when no file is left.
    bool next(std::vector<std::string>& names);
    // The smallest matching name below limit for which wanted holds, by one read of the
    // directory that keeps no list of names; empty when there is none.
    std::string first_before(std::string_view limit,
                             const std::function<bool(std::string_view)>& wanted);
    // The errno of a directory that could not be opened (EMFILE, EACCES ...); 0 when it was.
    int error() const { return error_; }

  private:
    // Calls take with each matching regular file for which wanted holds, in the directory's
    // own order; wanted sees the name before the file's type is looked at.
    template <class Wanted, class Take> void each_file(Wanted wanted, Take take);

    std::string dir_, pattern_, last_;
    std::size_t chunk_ = kChunkFiles;
    bool started_ = false, done_ = true;
    int error_ = 0;
};

} // namespace marloven
