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
// The chunk the reader holds and up to three after it: 512 KiB for 128 KiB reads (three
// were measured slower, six or eight no faster).
constexpr std::size_t kSlots = 4;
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
};
} // namespace

struct ReadAhead::State {
    std::mutex lock;
    std::condition_variable reader_wake, taker_wake;
    bool reader_waits = false, taker_waits = false, stop = false;
    Slot slots[kSlots];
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
    pthread_t thread{};
    bool thread_made = false;

    Slot& slot(std::uint64_t index) { return slots[index % kSlots]; }
    off_t offset_of(std::uint64_t index, std::size_t chunk) const {
        return base_offset + static_cast<off_t>((index - base_index) * chunk);
    }
    // Whether chunk next_claim may be read now, ahead of its need or not.
    bool may_claim(bool needed) {
        const std::uint64_t j = next_claim;
        const std::size_t room = kSlots - (holding ? 1 : 0);
        if (j >= next_take + room || slot(j).use != Slot::Use::free) return false;
        return needed ? j == next_take || j < next_take + ahead : j < next_take + ahead;
    }
    // Forgets every chunk from next_take on: the next one starts at offset.
    void rebase(off_t offset) {
        base_index = next_claim = next_take;
        base_offset = offset;
        ++epoch;
        for (std::size_t i = 0; i < kSlots; ++i)
            if (slots[i].use == Slot::Use::read && !(holding && i == held))
                slots[i].use = Slot::Use::free;
        ahead = 0;
    }
    // Claims chunk next_claim and reads it into its slot of ring, the lock let go meanwhile.
    void read_next(std::unique_lock<std::mutex>& held, int fd, char* ring, std::size_t chunk) {
        const std::uint64_t j = next_claim++;
        Slot& s = slot(j);
        s = {Slot::Use::reading, j, epoch, offset_of(j, chunk), 0, 0};
        char* into = ring + (j % kSlots) * chunk;
        const off_t at = s.offset;
        held.unlock();
        ssize_t got;
        do {
            got = ::pread(fd, into, chunk, at);
        } while (got < 0 && errno == EINTR);
        const int error = got < 0 ? errno : 0;
        held.lock();
        s.got = got;
        s.error = error;
        s.use = s.epoch == epoch ? Slot::Use::read : Slot::Use::free;
        if (taker_waits) taker_wake.notify_one();
    }
};

ReadAhead::ReadAhead(int fd, off_t offset, std::size_t chunk)
    : fd_(fd), chunk_(chunk), state_(std::make_unique<State>()) {
    state_->base_offset = offset;
    // Every page of the ring is made at once: one call instead of a fault for each page,
    // and the same resident size for a short run as for a long one.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
    flags |= MAP_POPULATE;
#endif
    void* ring = ::mmap(nullptr, kSlots * chunk, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (ring != MAP_FAILED) ring_ = static_cast<char*>(ring);
}

namespace {
// Keeps the thread off the processor the reader runs on now, where the scheduler would often
// put a new thread, so that the two take turns on one processor while the others idle.
// False when there is no other: a thread reading ahead would then only take turns with the
// reader, and cost the switches between them.
bool elsewhere(pthread_attr_t& attr) {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return false;
    if (const int here = sched_getcpu(); here >= 0) CPU_CLR(here, &set);
    return pthread_attr_setaffinity_np(&attr, sizeof set, &set) == 0;
#else
    (void)attr;
    return sysconf(_SC_NPROCESSORS_ONLN) > 1;
#endif
}
} // namespace

std::unique_ptr<ReadAhead> ReadAhead::start(int fd, off_t offset, std::size_t chunk) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    if (!elsewhere(attr)) {
        pthread_attr_destroy(&attr);
        return nullptr;
    }
    std::unique_ptr<ReadAhead> ahead(new ReadAhead(fd, offset, chunk));
    if (!ahead->ring_) {
        pthread_attr_destroy(&attr);
        return nullptr;
    }
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(kStackSize, PTHREAD_STACK_MIN));
    // The jobs run beside the thread, and their copies may hold many descriptors.
    grow_descriptor_table();
    // Every signal blocked in the thread (it inherits the mask it is made with): the
    // program's handlers run on the main thread only.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    State& st = *ahead->state_;
    st.thread_made = pthread_create(&st.thread, &attr, reader_main, ahead.get()) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (!st.thread_made) return nullptr;
#if defined(__linux__)
    pthread_setname_np(st.thread, kReaderName); // for ps, a debugger and the tests
#endif
    return ahead;
}

ReadAhead::~ReadAhead() {
    if (state_->thread_made) {
        {
            std::lock_guard<std::mutex> held(state_->lock);
            state_->stop = true;
        }
        state_->reader_wake.notify_one();
        pthread_join(state_->thread, nullptr);
    }
    if (ring_) ::munmap(ring_, kSlots * chunk_);
}

void* ReadAhead::reader_main(void* self) {
    static_cast<ReadAhead*>(self)->reader_loop();
    return nullptr;
}

void ReadAhead::reader_loop() {
    State& st = *state_;
    std::unique_lock<std::mutex> held(st.lock);
    while (!st.stop) {
        if (!st.may_claim(false)) {
            st.reader_waits = true;
            st.reader_wake.wait(held);
            st.reader_waits = false;
            continue;
        }
        st.read_next(held, fd_, ring_, chunk_);
    }
}

Result<std::string_view> ReadAhead::next() {
    State& st = *state_;
    std::unique_lock<std::mutex> held(st.lock);
    if (st.holding) {
        st.slots[st.held].use = Slot::Use::free;
        st.holding = false;
    }
    const std::uint64_t k = st.next_take;
    for (;;) {
        Slot& s = st.slot(k);
        if (s.use == Slot::Use::read && s.index == k && s.epoch == st.epoch) break;
        // The chunk wanted, or (while the thread reads that one) the next to be claimed.
        if (st.may_claim(true)) {
            st.read_next(held, fd_, ring_, chunk_);
            continue;
        }
        st.taker_waits = true;
        st.taker_wake.wait(held);
        st.taker_waits = false;
    }
    Slot& s = st.slot(k);
    if (s.got < 0) {
        // Nothing handed out: a later call reads the chunk again.
        s.use = Slot::Use::free;
        const int error = s.error;
        st.rebase(s.offset);
        return Failure::error(read_error_number(error), error, "reading");
    }
    st.holding = true;
    st.held = k % kSlots;
    st.next_take = k + 1;
    const auto got = static_cast<std::size_t>(s.got);
    if (got < chunk_) {
        // The end of the file, for now: what follows is read from where this chunk ended.
        st.rebase(s.offset + s.got);
    } else {
        st.ahead = std::min(kSlots, st.ahead + 1);
    }
    if (st.reader_waits) st.reader_wake.notify_one();
    return std::string_view(ring_ + st.held * chunk_, got);
}

void ReadAhead::drop() {
    State& st = *state_;
    std::lock_guard<std::mutex> held(st.lock);
    st.rebase(st.offset_of(st.next_take, chunk_));
}

off_t ReadAhead::offset() {
    std::lock_guard<std::mutex> held(state_->lock);
    return state_->offset_of(state_->next_take, chunk_);
}

} // namespace marloven
