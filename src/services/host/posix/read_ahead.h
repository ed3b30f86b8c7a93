// Reading a regular file ahead of its reader, so that the kernel's copy of the next chunks
// runs while the reader works through the one it holds: a thread of its own reads them
// (pread, each chunk as large as the reader's reads, so that the chunks end where plain
// reads would end) into a small ring, and the reader, when the chunk it wants is not read
// yet, reads it itself, or the next one while the thread reads that. The chunks come out in
// file order, each read at the offset where the one before ended, as plain reads would give
// them. The thread takes no signal, allocates nothing and is joined when the reading ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "services/result.h"

namespace marloven {

class ReadAhead {
  public:
    // The reading thread's name (Linux).
    static constexpr const char* kReaderName = "marloven-read";

    // Reads fd from offset on in chunks of chunk bytes; null when no thread could be made.
    static std::unique_ptr<ReadAhead> start(int fd, off_t offset, std::size_t chunk);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t chunk() const { return chunk_; }
    // The next chunk's bytes (fewer than chunk at the end of the file, none past it), valid
    // until the next call or drop; a failed read's error. The chunk handed out before goes
    // back to the ring.
    Result<std::string_view> next();
    // Forgets every chunk after the one last handed out (that one stays valid): the next
    // is read from the file as it is then. Reading ahead starts again as chunks are taken.
    void drop();
    // Where the chunks handed out end.
    off_t offset();

  private:
    struct State;
    ReadAhead(int fd, off_t offset, std::size_t chunk);
    static void* reader_main(void* self);
    void reader_loop();

    int fd_;
    std::size_t chunk_;
    char* ring_ = nullptr; // mapped: the slots, one chunk each
    std::unique_ptr<State> state_;
};

} // namespace marloven
