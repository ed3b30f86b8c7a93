// Copying single files: sparse files larger than 4 GiB, sources that are streams, and a
// copy stopped by Ctrl+C after its temporary file exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fs_support.h"
#include "services/host/posix/builtin/file_copy.h"
#include "services/host/posix/builtin/held_path.h"

namespace marloven {
namespace {

using namespace marloven::testing;

bool never() {
    return false;
}

// Why a copy failed, for the assertions' messages.
std::string why(const Result<>& r) {
    return r.ok() ? std::string() : r.failure().doing;
}

constexpr off_t kGiB = off_t{1} << 30;

struct Mark {
    off_t at;
    std::string text;
};

std::string read_at(const fs::path& path, off_t at, std::size_t size) {
    std::string data(size, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n = fd < 0 ? -1 : ::pread(fd, data.data(), size, at);
    if (fd >= 0) ::close(fd);
    data.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return data;
}

// A 5 GiB file that is almost all hole, with data at the start, across the 4 GiB line and
// at the end. Within one file system the data move by copy_file_range; from a tmpfs in
// /dev/shm to the temporary directory the kernel may refuse that, and the read and write
// loop takes over.
TEST(FileCopy, LargeSparseFileCopiesExactlyAndStaysSparse) {
    TempDir tree;
    CaseListing listing;
    HeldDirectories dirs;
    TempDir shm("/dev/shm", false);
    std::vector<fs::path> source_dirs = {tree.top()};
    if (shm.made() && stat_of(shm.top()).st_dev != stat_of(tree.top()).st_dev)
        source_dirs.push_back(shm.top());
    const off_t size = 5 * kGiB;
    const Mark marks[] = {{0, "start"}, {4 * kGiB - 3, "across4GiB"}, {size - 3, "end"}};

    for (const fs::path& dir : source_dirs) {
        SCOPED_TRACE(dir.string());
        fs::path src = dir / "sparse.img", dst = tree / "copy.img";
        int fd = ::open(src.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        for (const Mark& m : marks)
            ASSERT_EQ(::pwrite(fd, m.text.data(), m.text.size(), m.at),
                      static_cast<ssize_t>(m.text.size()));
        ::close(fd);
        if (stat_of(src).st_blocks * 512 > (16 << 20))
            GTEST_SKIP() << "this file system does not keep holes";

        Result<> r = copy_file_safely(src.string(), dst.string(), {listing, dirs, never});
        ASSERT_TRUE(r.ok()) << why(r);
        struct stat st = stat_of(dst);
        EXPECT_EQ(st.st_size, size);
        EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the holes were filled";
        for (const Mark& m : marks)
            EXPECT_EQ(read_at(dst, m.at, m.text.size()), m.text) << m.at;
        EXPECT_EQ(read_at(dst, 2 * kGiB, 4), std::string(4, '\0'));
        EXPECT_EQ(read_at(dst, size, 1), ""); // nothing beyond the end
        fs::remove(src);
        fs::remove(dst);
    }
}

TEST(FileCopy, FifoSourceIsReadToItsEnd) {
    TempDir tree;
    CaseListing listing;
    HeldDirectories dirs;
    fs::path fifo = tree / "fifo", dst = tree / "out.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string data;
    for (int i = 0; data.size() < (3u << 20) + 17; ++i)
        data += std::to_string(i) + ',';
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY); // waits for the copy to open it
        for (std::size_t at = 0; fd >= 0 && at < data.size();) {
            ssize_t n = ::write(fd, data.data() + at, data.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    Result<> r = copy_file_safely(fifo.string(), dst.string(), {listing, dirs, never});
    writer.join();
    ASSERT_TRUE(r.ok()) << why(r);
    EXPECT_EQ(read_file(dst), data);
    EXPECT_TRUE(fs::is_regular_file(dst));
}

// Ctrl+C arrives once the temporary file beside the target exists.
fs::path g_watched;
bool temporary_file_exists() {
    for (const std::string& name : entries(g_watched))
        if (name[0] == '.') return true;
    return false;
}

TEST(FileCopy, CtrlCRemovesTheTemporaryFileAndKeepsTheTarget) {
    TempDir tree;
    CaseListing listing;
    HeldDirectories dirs;
    write_file(tree / "src.bin", std::string(5 << 20, 's'));
    write_file(tree / "dst/target.bin", "old");
    g_watched = tree / "dst";
    Result<> r = copy_file_safely((tree / "src.bin").string(), (tree / "dst/target.bin").string(),
                                  {listing, dirs, temporary_file_exists});
    EXPECT_TRUE(r.interrupted()) << why(r);
    EXPECT_EQ(read_file(tree / "dst/target.bin"), "old");
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"target.bin"});
}

TEST(FileCopy, CtrlCBeforeTheStartTouchesNothing) {
    TempDir tree;
    CaseListing listing;
    HeldDirectories dirs;
    write_file(tree / "src.bin", "s");
    Result<> r = copy_file_safely((tree / "src.bin").string(), (tree / "new.bin").string(),
                                  {listing, dirs, [] { return true; }});
    EXPECT_TRUE(r.interrupted()) << why(r);
    EXPECT_EQ(entries(tree.top()), std::set<std::string>{"src.bin"});
}

TEST(FileCopy, EmptySourceEmptiesTheTarget) {
    TempDir tree;
    CaseListing listing;
    HeldDirectories dirs;
    write_file(tree / "empty", "");
    write_file(tree / "dst", "old");
    Result<> r = copy_file_safely((tree / "empty").string(), (tree / "dst").string(),
                                  {listing, dirs, never});
    ASSERT_TRUE(r.ok()) << why(r);
    EXPECT_EQ(read_file(tree / "dst"), "");
    EXPECT_EQ(entries(tree.top()), (std::set<std::string>{"dst", "empty"}));
}

// The temporary file takes the start of the target's name, never half of a character.
TEST(FileCopy, TemporaryFileNameIsUtf8) {
    TempDir tree;
    CaseListing listing;
    HeldDirectories dirs;
    std::string name = "a";
    for (int i = 0; i < 40; ++i)
        name += "\xc3\x9c"; // Ü
    write_file(tree / "src", "data");
    PendingCopy pending;
    Result<> prepared = prepare_copy((tree / "src").string(), (tree / name).string(),
                                     {listing, dirs, never}, pending);
    ASSERT_TRUE(prepared.ok()) << why(prepared);
    std::set<std::string> names = entries(tree.top());
    ASSERT_EQ(names.size(), 2u);
    const std::string& temporary = *names.begin(); // "." sorts before "s"
    EXPECT_EQ(temporary.substr(0, 64), "." + name.substr(0, 63)) << temporary;
    EXPECT_EQ(temporary.substr(64, 1), ".") << temporary;
    Result<> finished = finish_copy(pending, never);
    ASSERT_TRUE(finished.ok()) << why(finished);
    EXPECT_EQ(entries(tree.top()), (std::set<std::string>{name, "src"}));
}

// Directories opened for one command: one beside a directory already opened is walked on
// from where their paths part. What follows that part is checked as ever (another user's
// link refused), and a part they share that is swapped for a link afterwards is not followed:
// the command goes on in the directories it checked.
TEST(HeldDirectories, ABesideDirectoryIsWalkedFromWhereThePathsPart) {
    TempDir tree;
    for (const char* dir : {"a/src", "a/dst", "a/other", "elsewhere/dst"})
        fs::create_directories(tree / dir);
    fs::create_directory_symlink(tree / "a/other", tree / "a/theirs");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(lchown((tree / "a/theirs").c_str(), 65534, 65534), 0);
    }
    HeldDirectories dirs;
    auto inode_of = [](const Result<HeldDir>& held) {
        struct stat st {};
        EXPECT_TRUE(held.ok());
        if (held.ok()) {
            EXPECT_EQ(fstat(held.value()->get(), &st), 0);
        }
        return st.st_ino;
    };
    EXPECT_EQ(inode_of(dirs.open((tree / "a/src").string())), stat_of(tree / "a/src").st_ino);
    if (root) {
        Result<HeldDir> theirs = dirs.open((tree / "a/theirs").string());
        ASSERT_FALSE(theirs.ok());
        EXPECT_NE(theirs.failure().doing.find("another user's link"), std::string::npos);
    }
    const ino_t dst = stat_of(tree / "a/dst").st_ino;
    fs::rename(tree / "a", tree / "moved");
    fs::create_directory_symlink(tree / "elsewhere", tree / "a");
    EXPECT_EQ(inode_of(dirs.open((tree / "a/dst").string())), dst);
    // A command of its own walks the path as it is now.
    HeldDirectories later;
    EXPECT_EQ(inode_of(later.open((tree / "a/dst").string())),
              stat_of(tree / "elsewhere/dst").st_ino);
}

// A property of a held directory's file system is asked once for the command; of a directory
// not held there, every time.
int g_checks = 0;
bool counted_check(int fd) {
    ++g_checks;
    return fd >= 0;
}

TEST(HeldDirectories, AFileSystemPropertyIsAskedOncePerHeldDirectory) {
    TempDir tree;
    fs::create_directories(tree / "a");
    HeldDirectories dirs;
    Result<HeldDir> a = dirs.open((tree / "a").string());
    ASSERT_TRUE(a.ok());
    Result<HeldDir> elsewhere = open_held_directory(tree.top().string());
    ASSERT_TRUE(elsewhere.ok());
    g_checks = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(dirs.once_for(a.value(), counted_check));
        EXPECT_TRUE(dirs.once_for(elsewhere.value(), counted_check));
    }
    EXPECT_EQ(g_checks, 1 + 3);
}

} // namespace
} // namespace marloven
