// Reading a regular file ahead of its reader, so that the kernel's copy of the next chunks
// runs while the reader works through the one it holds: threads of their own (two, or one
// where the processors are only two) read them (pread, each chunk as large as the reader's
// reads, so that the chunks end where plain reads would end), each into buffers of its own,
// and take the look the reader asked for at each chunk while its bytes are in that
// processor's cache. The reader, when the chunk it wants is not read yet, reads it itself,
// or the next one while a thread reads that. The chunks come out in file order, each read at
// the offset where the one before ended, as plain reads would give them. The threads take
// no signal, allocate nothing and are joined when the reading ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "services/host/host.h"
#include "services/result.h"

namespace marloven {

class ReadAhead {
  public:
    // The reading thread's name (Linux).
    static constexpr const char* kReaderName = "marloven-read";
    // At most this many threads read ahead, fewer where the processors are fewer.
    static constexpr int kMostReaders = 2;

    // Reads fd from offset on in chunks of chunk bytes, each given look (look_at_chunks)
    // from the first; null when no thread could be made.
    static std::unique_ptr<ReadAhead> start(int fd, off_t offset, std::size_t chunk,
                                            ChunkLook look = nullptr, std::string_view words = {});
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
    // Has each chunk read from now on looked at with look (null: none) and a copy of words
    // (HostFile::look_at_chunks), by the thread that reads it, before it is handed out.
    void look_at_chunks(ChunkLook look, std::string_view words);
    // The note on the chunk last handed out: none when it was read before the last call of
    // look_at_chunks.
    ChunkNote note();

  private:
    struct State;
    struct ReaderStart {
        ReadAhead* ahead = nullptr;
        std::size_t reader = 0;
    };
    ReadAhead(int fd, off_t offset, std::size_t chunk, int readers);
    std::size_t ring_size() const;
    static void* reader_main(void* start);
    void reader_loop(std::size_t reader);

    int fd_;
    std::size_t chunk_;
    char* ring_ = nullptr; // mapped: the threads' buffers, one chunk each
    ReaderStart starts_[kMostReaders];
    std::unique_ptr<State> state_;
};

} // namespace marloven
