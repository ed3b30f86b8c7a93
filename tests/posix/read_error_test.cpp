// A read of the schedule that fails, on a file read ahead and on one read plainly: pread and
// read are wrapped by the linker and fail with EIO from a set offset on. Both give the same
// error number at the same place, after the same bytes, and a read asked again once the
// fault has gone goes on from there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

#include "fs_support.h"
#include "services/host/posix/host_file.h"
#include "support/temp_dir.h"

namespace {
// Reads that reach this offset fail; -1: none does. Read by the reading threads too.
std::atomic<off_t> g_fail_from{-1};
} // namespace

extern "C" {
ssize_t __real_pread(int fd, void* into, size_t size, off_t at);
ssize_t __real_read(int fd, void* into, size_t size);

ssize_t __wrap_pread(int fd, void* into, size_t size, off_t at) {
    if (g_fail_from >= 0 && at + static_cast<off_t>(size) > g_fail_from) {
        errno = EIO;
        return -1;
    }
    return __real_pread(fd, into, size, at);
}
ssize_t __wrap_read(int fd, void* into, size_t size) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (g_fail_from >= 0 && at >= 0 && at + static_cast<off_t>(size) > g_fail_from) {
        errno = EIO;
        return -1;
    }
    return __real_read(fd, into, size);
}
}

namespace marloven {
namespace {

constexpr std::size_t kChunk = 4096;

TEST(ScheduleReadError, IsTheSameReadAheadOrNot) {
    testing::TempDir tmp;
    std::string text(12 * kChunk, 'x');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    std::ofstream(tmp / "marloven.cfg", std::ios::binary) << text;
    DriveTable table = testing::drives_for(tmp.top());
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        g_fail_from = 5 * kChunk + 1;
        Result<std::unique_ptr<HostFile>> opened = open_dos_file(table, "MARLOVEN.CFG");
        ASSERT_TRUE(opened.ok());
        HostFile& f = *opened.value();
        char buffer[kChunk];
        // A view of the file's own buffer, or a plain read into buffer.
        auto next_piece = [&]() -> Result<std::string_view> {
            if (ahead) return f.read_view(buffer, kChunk);
            Result<std::size_t> n = f.read(buffer, kChunk);
            if (!n.ok()) return n.failure();
            return std::string_view(buffer, n.value());
        };
        std::string got;
        Failure failure;
        for (;;) {
            Result<std::string_view> piece = next_piece();
            if (!piece.ok()) {
                failure = piece.failure();
                break;
            }
            ASSERT_FALSE(piece.value().empty()) << "the fault was never met";
            got += piece.value();
        }
        EXPECT_EQ(failure.number, kDeviceIOError);
        EXPECT_EQ(failure.system_error, EIO);
        EXPECT_EQ(got, text.substr(0, 5 * kChunk));
        // The fault gone, the read is asked again: it gives the chunk that failed.
        g_fail_from = -1;
        Result<std::string_view> again = next_piece();
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value(), text.substr(5 * kChunk, kChunk));
    }
}

} // namespace
} // namespace marloven
