#include "services/host/posix/read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "services/host/posix/descriptor_table.h"
#include "services/host/posix/error_numbers.h"

namespace marloven {

namespace {
// Each thread reads into buffers of its own, so that the kernel's copy writes into memory
// in that processor's cache rather than taking it over from another's; the chunk's look
// then reads it there. Three each: the one it reads into, and one read and waiting while
// the reader holds another (two each were measured a fifth slower, four no faster).
constexpr std::size_t kBuffersEach = 3;
// Two threads read ahead where the processors allow: the kernel's copy of a chunk and a
// look at it take longer than the reader's work on it.
constexpr int kMostReaders = ReadAhead::kMostReaders;
// The taker (the one who reads the chunks, thread 0) and the readers.
constexpr std::size_t kMostThreads = kMostReaders + 1;
// A slot for each buffer: the chunk held and up to eight after it.
constexpr std::size_t kSlots = kMostThreads * kBuffersEach;
// The thread runs a loop round pread and never more.
constexpr std::size_t kStackSize = 64 * 1024;

struct Slot {
    enum class Use { free, reading, read };
    Use use = Use::free;
    std::uint64_t index = 0; // the chunk it holds or is being read for
    std::uint64_t epoch = 0; // the state's epoch when it was claimed
    off_t offset = 0;
    ssize_t got = 0; // bytes read; -1 for a failed read, with error
    int error = 0;
    std::size_t buffer = 0;   // the buffer it was read into
    ChunkNote note;           // the look's, when one was asked for
    std::uint64_t looked = 0; // the state's looks when it was claimed
};
} // namespace

struct ReadAhead::State {
    std::mutex lock;
    std::condition_variable reader_wake[kMostReaders], taker_wake;
    bool reader_waits[kMostReaders] = {};
    bool taker_waits = false, stop = false;
    Slot slots[kSlots];
    bool buffer_used[kSlots] = {}; // thread t's buffers are t * kBuffersEach and on
    std::size_t threads = 1;       // the taker and the readers made
    // Raised whenever the chunks read ahead are forgotten: a read claimed before it is no
    // longer wanted when it ends.
    std::uint64_t epoch = 0;
    std::uint64_t next_take = 0;  // the chunk next() hands out next
    std::uint64_t next_claim = 0; // the first chunk not yet claimed for reading
    bool holding = false;         // the taker holds chunk next_take - 1
    std::size_t held = 0;         // its slot
    // Chunk base_index begins at base_offset, and each after it one chunk further on.
    std::uint64_t base_index = 0;
    off_t base_offset = 0;
    // How many chunks after the one held may be read before they are asked for: none just
    // after the read-ahead was forgotten, one more for each chunk taken since.
    std::size_t ahead = kSlots;
    // The look each chunk is given as it is read, and the times one was asked for.
    ChunkLook look = nullptr;
    char words[HostFile::kLookWords] = {};
    std::size_t words_size = 0;
    std::uint64_t looks = 0;
    ChunkNote held_note; // the note on the chunk held
    pthread_t reader_threads[kMostReaders]{};
    int readers_made = 0;

    std::size_t slots_in_use() const { return threads * kBuffersEach; }
    off_t offset_of(std::uint64_t index, std::size_t chunk) const {
        return base_offset + static_cast<off_t>((index - base_index) * chunk);
    }
    // A free buffer of thread t's, or kSlots when it has none.
    std::size_t free_buffer(std::size_t t) const {
        for (std::size_t b = t * kBuffersEach; b < (t + 1) * kBuffersEach; ++b)
            if (!buffer_used[b]) return b;
        return kSlots;
    }
    // Whether thread t may read chunk next_claim now, ahead of its need or not.
    bool may_claim(std::size_t t, bool needed) const {
        const std::uint64_t j = next_claim;
        const std::size_t room = slots_in_use() - (holding ? 1 : 0);
        if (j >= next_take + room || slot_of(j).use != Slot::Use::free) return false;
        if (free_buffer(t) == kSlots) return false;
        return needed ? j == next_take || j < next_take + ahead : j < next_take + ahead;
    }
    const Slot& slot_of(std::uint64_t index) const { return slots[index % slots_in_use()]; }
    Slot& slot_of(std::uint64_t index) { return slots[index % slots_in_use()]; }
    void release(Slot& s) {
        s.use = Slot::Use::free;
        buffer_used[s.buffer] = false;
    }
    // Wakes the readers that wait and may read now.
    void wake_readers() {
        for (std::size_t r = 0; r + 1 < threads; ++r)
            if (reader_waits[r] && may_claim(r + 1, false)) reader_wake[r].notify_one();
    }
    // Forgets every chunk from next_take on: the next one starts at offset.
    void rebase(off_t offset) {
        base_index = next_claim = next_take;
        base_offset = offset;
        ++epoch;
        for (std::size_t i = 0; i < slots_in_use(); ++i)
            if (slots[i].use == Slot::Use::read && !(holding && i == held)) release(slots[i]);
        ahead = 0;
    }
    // Thread t claims chunk next_claim and reads it into a buffer of its own, the lock let
    // go meanwhile, and takes the look asked for at it.
    void read_next(std::unique_lock<std::mutex>& lock_held, std::size_t t, int fd, char* ring,
                   std::size_t chunk) {
        const std::uint64_t j = next_claim++;
        Slot& s = slot_of(j);
        const std::size_t b = free_buffer(t);
        buffer_used[b] = true;
        s = {Slot::Use::reading, j, epoch, offset_of(j, chunk), 0, 0, b, {}, looks};
        char* into = ring + b * chunk;
        const off_t at = s.offset;
        const ChunkLook chunk_look = look;
        char look_words[HostFile::kLookWords];
        const std::size_t look_words_size = words_size;
        std::copy(words, words + words_size, look_words);
        lock_held.unlock();
        ssize_t got;
        do {
            got = ::pread(fd, into, chunk, at);
        } while (got < 0 && errno == EINTR);
        const int error = got < 0 ? errno : 0;
        ChunkNote note;
        if (got > 0 && chunk_look)
            note = chunk_look(std::string_view(into, static_cast<std::size_t>(got)),
                              std::string_view(look_words, look_words_size));
        lock_held.lock();
        s.got = got;
        s.error = error;
        s.note = note;
        if (s.epoch == epoch) {
            s.use = Slot::Use::read;
        } else {
            release(s);
            wake_readers();
        }
        if (taker_waits) taker_wake.notify_one();
    }
};

ReadAhead::ReadAhead(int fd, off_t offset, std::size_t chunk, int readers)
    : fd_(fd), chunk_(chunk), state_(std::make_unique<State>()) {
    state_->base_offset = offset;
    state_->threads = 1 + static_cast<std::size_t>(readers);
    // Every page of the ring is made at once: one call instead of a fault for each page,
    // and the same resident size for a short run as for a long one.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
    flags |= MAP_POPULATE;
#endif
    void* ring = ::mmap(nullptr, ring_size(), PROT_READ | PROT_WRITE, flags, -1, 0);
    if (ring != MAP_FAILED) ring_ = static_cast<char*>(ring);
}

std::size_t ReadAhead::ring_size() const {
    return state_->slots_in_use() * chunk_;
}

namespace {
// Keeps the threads off the processor the reader runs on now, where the scheduler would
// often put a new thread, so that they take turns on one processor while the others idle.
// The number of the others; none when there is no other: a thread reading ahead would
// then only take turns with the reader, and cost the switches between them.
int elsewhere(pthread_attr_t& attr) {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return 0;
    if (const int here = sched_getcpu(); here >= 0) CPU_CLR(here, &set);
    return pthread_attr_setaffinity_np(&attr, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
#else
    (void)attr;
    return static_cast<int>(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN) - 1));
#endif
}
} // namespace

std::unique_ptr<ReadAhead> ReadAhead::start(int fd, off_t offset, std::size_t chunk, ChunkLook look,
                                            std::string_view words) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    const int readers = std::min(elsewhere(attr), kMostReaders);
    if (readers == 0) {
        pthread_attr_destroy(&attr);
        return nullptr;
    }
    std::unique_ptr<ReadAhead> ahead(new ReadAhead(fd, offset, chunk, readers));
    if (!ahead->ring_) {
        pthread_attr_destroy(&attr);
        return nullptr;
    }
    if (look) ahead->look_at_chunks(look, words);
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(kStackSize, PTHREAD_STACK_MIN));
    // The jobs run beside the threads, and their copies may hold many descriptors.
    grow_descriptor_table();
    // Every signal blocked in the threads (they inherit the mask they are made with): the
    // program's handlers run on the main thread only.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    State& st = *ahead->state_;
    for (int r = 0; r < readers; ++r) {
        ahead->starts_[r] = {ahead.get(), static_cast<std::size_t>(r)};
        if (pthread_create(&st.reader_threads[r], &attr, reader_main, &ahead->starts_[r]) != 0)
            break;
#if defined(__linux__)
        pthread_setname_np(st.reader_threads[r], kReaderName); // for ps, a debugger, the tests
#endif
        ++st.readers_made;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (st.readers_made == 0) return nullptr;
    return ahead;
}

ReadAhead::~ReadAhead() {
    if (state_->readers_made > 0) {
        {
            std::lock_guard<std::mutex> held(state_->lock);
            state_->stop = true;
        }
        for (int r = 0; r < state_->readers_made; ++r)
            state_->reader_wake[r].notify_one();
        for (int r = 0; r < state_->readers_made; ++r)
            pthread_join(state_->reader_threads[r], nullptr);
    }
    if (ring_) ::munmap(ring_, ring_size());
}

void* ReadAhead::reader_main(void* start) {
    const ReaderStart& s = *static_cast<ReaderStart*>(start);
    s.ahead->reader_loop(s.reader);
    return nullptr;
}

void ReadAhead::reader_loop(std::size_t r) {
    State& st = *state_;
    const std::size_t t = r + 1;
    std::unique_lock<std::mutex> held(st.lock);
    while (!st.stop) {
        if (!st.may_claim(t, false)) {
            st.reader_waits[r] = true;
            st.reader_wake[r].wait(held);
            st.reader_waits[r] = false;
            continue;
        }
        st.read_next(held, t, fd_, ring_, chunk_);
    }
}

Result<std::string_view> ReadAhead::next() {
    State& st = *state_;
    std::unique_lock<std::mutex> held(st.lock);
    if (st.holding) {
        st.release(st.slots[st.held]);
        st.holding = false;
    }
    const std::uint64_t k = st.next_take;
    for (;;) {
        Slot& s = st.slot_of(k);
        if (s.use == Slot::Use::read && s.index == k && s.epoch == st.epoch) break;
        // The chunk wanted, or (while a thread reads that one) the next to be claimed.
        if (st.may_claim(0, true)) {
            st.read_next(held, 0, fd_, ring_, chunk_);
            continue;
        }
        st.wake_readers();
        st.taker_waits = true;
        st.taker_wake.wait(held);
        st.taker_waits = false;
    }
    Slot& s = st.slot_of(k);
    if (s.got < 0) {
        // Nothing handed out: a later call reads the chunk again.
        st.release(s);
        const int error = s.error;
        st.rebase(s.offset);
        return Failure::error(read_error_number(error), error, "reading");
    }
    st.holding = true;
    st.held = static_cast<std::size_t>(k % st.slots_in_use());
    st.held_note = s.looked == st.looks ? s.note : ChunkNote{};
    st.next_take = k + 1;
    const auto got = static_cast<std::size_t>(s.got);
    if (got < chunk_) {
        // The end of the file, for now: what follows is read from where this chunk ended.
        st.rebase(s.offset + s.got);
    } else {
        st.ahead = std::min(kSlots, st.ahead + 1);
    }
    st.wake_readers();
    return std::string_view(ring_ + s.buffer * chunk_, got);
}

void ReadAhead::drop() {
    State& st = *state_;
    std::lock_guard<std::mutex> held(st.lock);
    st.rebase(st.offset_of(st.next_take, chunk_));
}

void ReadAhead::look_at_chunks(ChunkLook look, std::string_view words) {
    State& st = *state_;
    std::lock_guard<std::mutex> held(st.lock);
    ++st.looks;
    st.look = words.size() <= HostFile::kLookWords ? look : nullptr;
    st.words_size = st.look ? words.size() : 0;
    std::copy(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(st.words_size), st.words);
}

ChunkNote ReadAhead::note() {
    std::lock_guard<std::mutex> held(state_->lock);
    return state_->holding ? state_->held_note : ChunkNote{};
}

off_t ReadAhead::offset() {
    std::lock_guard<std::mutex> held(state_->lock);
    return state_->offset_of(state_->next_take, chunk_);
}

} // namespace marloven
