// Moving the data of a copy.
#include "services/host/posix/builtin/data_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "services/host/posix/builtin/copy_ends.h"
#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/builtin/file_copy.h"
#include "services/host/posix/fd.h"

namespace marloven {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20; // the read and write loop
constexpr std::size_t kChunk = std::size_t{8} << 20;      // data moved between Ctrl+C checks
constexpr std::size_t kSmallRange = 64 * 1024;            // copied through a buffer on the stack
constexpr off_t kWritebackStep = off_t{32} << 20; // written data handed to the disk this often
constexpr int kWaitSliceMs = 200; // longest wait for a stream before Ctrl+C is looked at again

#if defined(__linux__) || defined(__FreeBSD__)
#define MARLOVEN_HAVE_COPY_FILE_RANGE 1
#endif

// Waits a little for a FIFO, pipe or device to have data, so that a Ctrl+C that comes
// just before a blocking read is seen all the same. False: look at Ctrl+C and wait again.
bool readable_soon(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kWaitSliceMs);
    return r > 0 || (r < 0 && errno != EINTR); // an error is left for read() to report
}

bool can_fall_back(int err) {
    return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP ||
           err == ETXTBSY || err == EPERM || err == EBADF;
}

// Moves the data from in to out: copy_file_range where the kernel has it, otherwise a
// large-buffer read and write loop. Every chunk is followed by a Ctrl+C check, and written
// data are handed to the disk as they come so that the final fsync has little left to do.
class DataCopy {
  public:
    DataCopy(int in, int out, CancelCheck cancelled, CopyMeter* meter)
        : in_(in), out_(out), cancelled_(cancelled), meter_(meter) {}

    // A regular file of the given size, its holes kept as holes (when it may have any).
    Result<> regular(off_t size, bool may_have_holes) {
        off_t pos = 0, end = size, written_to = 0;
        [[maybe_unused]] bool holes_known = may_have_holes;
        while (pos < end) {
            off_t from = pos, to = end;
#ifdef SEEK_DATA
            if (holes_known) {
                off_t data = ::lseek(in_, pos, SEEK_DATA);
                if (data < 0 && errno == ENXIO) break; // only a hole is left
                if (data < 0) {
                    holes_known = false; // the file system cannot tell: copy it all
                } else {
                    off_t hole = ::lseek(in_, data, SEEK_HOLE);
                    from = data;
                    to = hole < 0 ? end : std::min(hole, end);
                }
            }
#endif
            if (from >= end) break;
            off_t eof_at = -1;
            Result<> s = range(from, to, eof_at);
            if (!s.ok()) return s;
            if (eof_at >= 0) { // the source has shrunk meanwhile
                end = written_to = eof_at;
                break;
            }
            pos = written_to = to;
        }
        // Only a copy that ends in a hole is short of its size.
        if (written_to != end && ::ftruncate(out_, end) != 0)
            return copy_failed(errno, "writing the copy");
        return {};
    }

    // Any readable source, to its end (a FIFO, a device, a file whose size says nothing).
    Result<> stream(bool regular_file) {
        off_t at = 0;
        return append(at, false, regular_file);
    }

    // The source read from its start (to its end, or with text to its first end-of-file
    // mark) and written to out from at, which moves on.
    Result<> append(off_t& at, bool text, bool regular_file) {
        for (;;) {
            std::size_t n = 0;
            bool last = false;
            if (Result<> r = read_some(text, regular_file, n, last); !r.ok()) return r;
            if (n > 0) {
                if (Result<> s = write_at(buffer(), n, at); !s.ok()) return s;
                at += static_cast<off_t>(n);
                wrote(at);
                if (meter_) meter_->moved(static_cast<std::uint64_t>(n));
            }
            if (last) return {};
        }
    }

    // Whether out from at holds what append would write there; at moves on.
    Result<bool> compare(off_t& at, bool text, bool regular_file) {
        std::unique_ptr<char[]> copy(new char[kBufferSize]);
        for (;;) {
            std::size_t n = 0;
            bool last = false;
            if (Result<> r = read_some(text, regular_file, n, last); !r.ok()) return r.failure();
            for (std::size_t done = 0; done < n;) {
                ssize_t got = ::pread(out_, copy.get() + done, n - done, at + off_t(done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return copy_failed(errno, "reading the copy back");
                if (got == 0) return false;
                done += static_cast<std::size_t>(got);
            }
            if (std::memcmp(copy.get(), buffer(), n) != 0) return false;
            at += static_cast<off_t>(n);
            if (last) return true;
        }
    }

  private:
    // Reads the next piece of the source into the buffer: n bytes, last when the source (or
    // with text its part before the first end-of-file mark) ends with them.
    Result<> read_some(bool text, bool regular_file, std::size_t& n, bool& last) {
        for (;;) {
            if (cancelled_()) return copy_interrupted();
            if (!regular_file && !readable_soon(in_)) {
                if (meter_) meter_->waiting();
                continue;
            }
            ssize_t got = ::read(in_, buffer(), kBufferSize);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return source_read_failed(errno);
            n = static_cast<std::size_t>(got);
            last = got == 0;
            if (text)
                if (const void* mark = std::memchr(buffer(), kEndOfText, n)) {
                    n = static_cast<std::size_t>(static_cast<const char*>(mark) - buffer());
                    last = true;
                }
            return {};
        }
    }

    Result<> range(off_t from, off_t to, off_t& eof_at) {
        // A small range goes through a buffer on the stack: copy_file_range costs more than
        // the copying it saves there, and the large buffer is not needed.
        char small_buffer[kSmallRange];
        const bool small = to - from <= static_cast<off_t>(kSmallRange);
        char* const through = small ? small_buffer : buffer();
        const std::size_t through_size = small ? kSmallRange : kBufferSize;
        off_t off = from;
        while (off < to) {
            if (cancelled_()) return copy_interrupted();
            std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - off, kChunk));
            ssize_t n;
#ifdef MARLOVEN_HAVE_COPY_FILE_RANGE
            if (use_copy_range_ && !small) {
                off_t in_off = off, out_off = off;
                n = ::copy_file_range(in_, &in_off, out_, &out_off, want, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && !can_fall_back(errno)) return copy_failed(errno, "copying the data");
                // Some file systems answer 0 for data that read() does give.
                if (n <= 0) use_copy_range_ = false;
                if (n <= 0) continue;
            } else
#endif
            {
                n = ::pread(in_, through, std::min(want, through_size), off);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return source_read_failed(errno);
                if (n == 0) {
                    eof_at = off;
                    return {};
                }
                Result<> s = write_at(through, static_cast<std::size_t>(n), off);
                if (!s.ok()) return s;
            }
            off += n;
            wrote(off);
            if (meter_) meter_->moved(static_cast<std::uint64_t>(n));
        }
        return {};
    }

    Result<> write_at(const char* data, std::size_t size, off_t offset) {
        while (size > 0) {
            ssize_t n = ::pwrite(out_, data, size, offset);
            if (n < 0 && errno == EINTR) {
                if (cancelled_()) return copy_interrupted();
                continue;
            }
            if (n < 0) return copy_failed(errno, "writing the copy");
            if (n == 0) return copy_failed(ENOSPC, "writing the copy");
            data += n;
            size -= static_cast<std::size_t>(n);
            offset += n;
        }
        return {};
    }

    void wrote([[maybe_unused]] off_t end) {
#ifdef SYNC_FILE_RANGE_WRITE
        if (end - written_back_ < kWritebackStep) return;
        ::sync_file_range(out_, written_back_, end - written_back_, SYNC_FILE_RANGE_WRITE);
        written_back_ = end;
#endif
    }

    char* buffer() {
        if (!buffer_) buffer_.reset(new char[kBufferSize]);
        return buffer_.get();
    }

    int in_, out_;
    CancelCheck cancelled_;
    CopyMeter* meter_;
    bool use_copy_range_ = true;
    off_t written_back_ = 0;
    std::unique_ptr<char[]> buffer_;
};

int g_size_signal_holds = 0; // FileSizeSignalIgnored within one another

} // namespace

FileSizeSignalIgnored::FileSizeSignalIgnored() {
    if (g_size_signal_holds++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_);
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
    if (--g_size_signal_holds == 0) sigaction(SIGXFSZ, &saved_, nullptr);
}

Result<> copy_data(int in, int out, const struct stat& source, CancelCheck cancelled,
                   CopyMeter* meter) {
    FileSizeSignalIgnored no_size_signal;
    return copy_data_held(in, out, source, cancelled, meter);
}

Result<> copy_data_held(int in, int out, const struct stat& source, CancelCheck cancelled,
                        CopyMeter* meter) {
#ifdef POSIX_FADV_SEQUENTIAL
    if (source.st_size >= kWritebackStep) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    DataCopy data(in, out, cancelled, meter);
    // Fewer blocks than the size needs: there may be holes to keep.
    const bool may_have_holes = static_cast<off_t>(source.st_blocks) * 512 < source.st_size;
    return S_ISREG(source.st_mode) && source.st_size > 0
               ? data.regular(source.st_size, may_have_holes)
               : data.stream(S_ISREG(source.st_mode));
}

Result<> append_data(int in, int out, const struct stat& source, off_t& at, bool text,
                     CancelCheck cancelled, CopyMeter* meter) {
    FileSizeSignalIgnored no_size_signal;
    DataCopy data(in, out, cancelled, meter);
    return data.append(at, text, S_ISREG(source.st_mode));
}

Result<bool> same_data(int in, int copy, const struct stat& source, off_t& at, bool text,
                       CancelCheck cancelled) {
    DataCopy data(in, copy, cancelled, nullptr);
    return data.compare(at, text, S_ISREG(source.st_mode));
}

void write_back_rest([[maybe_unused]] int out, [[maybe_unused]] off_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (size >= kWritebackStep) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Result<> read_through(const std::string& source, const CopyContext& context, bool listed) {
    const CancelCheck cancelled = context.cancelled;
    Fd in;
    struct stat st;
    if (Result<> opened = open_checked_source(source, context.dirs, listed, cancelled, in, st);
        !opened.ok())
        return opened;
    const bool regular_file = S_ISREG(st.st_mode);
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    CopyMeter* const meter = context.meter;
    if (meter) meter->begin_file();
    for (;;) {
        if (cancelled()) return copy_interrupted();
        if (!regular_file && !readable_soon(in.get())) {
            if (meter) meter->waiting();
            continue;
        }
        ssize_t n = ::read(in.get(), buffer.get(), kBufferSize);
        if (n == 0) {
            if (meter) meter->end_file();
            return {};
        }
        if (n < 0 && errno != EINTR) return source_read_failed(errno);
        if (n > 0 && meter) meter->moved(static_cast<std::uint64_t>(n));
    }
}

} // namespace marloven
