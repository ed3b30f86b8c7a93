// The regular files of a directory (links followed) whose names match a copy pattern (all
// when it is empty), in name order, a chunk at a time: each chunk holds the smallest names
// after the last one handed out, as many as its memory takes, found by a fresh read of the
// directory. Memory stays bounded however many files the directory holds, and a directory
// is read once for every chunk's worth of files (once when it has none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

// A chunk's memory: its names packed, each taking its own bytes and five more, so that a
// chunk holds 13,000 to 16,000 DOS names. Small enough that a command's memory stays
// the same from one chunk's worth of files up (its chunks are then full, however many there
// are).
inline constexpr std::size_t kChunkBytes = 256 * 1024;

// Names, each kept as its bytes and a NUL, one after another in one buffer.
class NameChunk {
  public:
    class const_iterator {
      public:
        const_iterator(const NameChunk* chunk, std::size_t i) : chunk_(chunk), i_(i) {}
        std::string_view operator*() const { return (*chunk_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

      private:
        const NameChunk* chunk_;
        std::size_t i_;
    };

    std::size_t size() const { return at_.size(); }
    bool empty() const { return at_.empty(); }
    std::string_view operator[](std::size_t i) const { return bytes_.data() + at_[i]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, at_.size()}; }
    void clear() {
        bytes_.clear();
        at_.clear();
    }
    void push_back(std::string_view name);

  private:
    friend class DirectoryFiles;
    std::string bytes_;
    std::vector<std::uint32_t> at_; // where each name begins in bytes_
};

// The subdirectories of a directory (links to directories among them), which a copy of its
// files leaves out: how many, and the smallest few names in name order.
struct Subdirectories {
    std::size_t count = 0;
    std::vector<std::string> first;
};
Subdirectories subdirectories_of(const std::string& dir, std::size_t names);

// Whether dir holds no entry at all; false when it cannot be read.
bool holds_nothing(const std::string& dir);

class DirectoryFiles {
  public:
    DirectoryFiles() = default; // no directory: no files
    // chunk_files bounds a chunk's count of names besides its memory.
    DirectoryFiles(std::string dir, std::string_view pattern, std::size_t chunk_files = SIZE_MAX,
                   std::size_t chunk_bytes = kChunkBytes)
        : dir_(std::move(dir)), pattern_(pattern), chunk_files_(chunk_files),
          chunk_bytes_(chunk_bytes), done_(false) {}
    // The subdirectories of dir instead (links to directories among them), all of them.
    static DirectoryFiles subdirectories(std::string dir, std::size_t chunk_bytes = kChunkBytes) {
        DirectoryFiles d(std::move(dir), {}, SIZE_MAX, chunk_bytes);
        d.directories_ = true;
        return d;
    }

    const std::string& dir() const { return dir_; }
    // The names of the next chunk, in name order; false when no file is left.
    bool next(NameChunk& names);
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
    std::size_t chunk_files_ = SIZE_MAX, chunk_bytes_ = kChunkBytes;
    bool started_ = false, done_ = true, directories_ = false;
    int error_ = 0;
};

} // namespace marloven
