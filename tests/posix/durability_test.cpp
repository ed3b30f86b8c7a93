// The order in which the copy command puts its copies on the disk, seen through the calls it
// makes: the linker sends fsync, syncfs, renameat, linkat, openat (the temporary files it
// creates), the data writes (copy_file_range, pwrite) and posix_fadvise (a verified copy
// dropped from the cache) through the wrappers below, which log them and then do the real
// thing. Each copy's data must be flushed after its temporary file
// was written and before it is renamed over its target or, an unnamed file, linked in as its
// target; the target directory must be flushed after the last rename or link, and after the last
// link the whole file system (the linked files' own records), before the command reports its count.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fs_support.h"
#include "services/host/posix/builtin/held_path.h"
#include "services/host/posix/builtin/interpreter.h"

namespace {

struct Event {
    std::string call, path, to; // path: the file, directory or temporary file concerned
    dev_t device = 0;           // syncfs: the file system flushed; rename, link: where to is
};
std::vector<Event> g_events;
// The copies of a batch may be written on several threads: the log takes one call at a time.
std::mutex g_events_lock;
void log_event(Event e) {
    const std::lock_guard<std::mutex> held(g_events_lock);
    g_events.push_back(std::move(e));
}

// Faults the tests may turn on: every file system taken for FUSE (which a syncfs does not
// reach), fsync of a file failing with EIO, and a directory listing failing with EIO after
// this many entries (-1: never).
bool g_fuse = false;
bool g_file_fsync_fails = false;
int g_listing_fails_after = -1;
// A disk that garbles what it was given: the first byte of a file dropped from the cache
// comes back changed.
bool g_disk_garbles = false;
// Faults of copies made off the command's thread: every third unnamed file asked for there
// refused with this error (0: none); and a source whose data read "change NAME\n" grows (in
// g_changing_dir) as its copy is written, on any thread. Writes off the command's thread are
// counted.
int g_unnamed_off_main_fails = 0;
// The next this many whole file system flushes fail with EIO, and report it only then, as the
// kernel reports a failure to one flush through a descriptor.
std::atomic<int> g_syncfs_fails{0};
bool g_sources_change = false;
std::string g_changing_dir;
std::atomic<int> g_unnamed_off_main{0}, g_writes_off_main{0};
bool off_main() {
    return ::gettid() != ::getpid();
}
void grow_a_changing_source(const void* data, size_t size) {
    const char* text = static_cast<const char*>(data);
    if (!g_sources_change || size < 8 || std::memcmp(text, "change ", 7) != 0) return;
    const char* end = static_cast<const char*>(std::memchr(text, '\n', size));
    if (!end) return;
    const std::string path = g_changing_dir + "/" + std::string(text + 7, end);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0 && ::write(fd, "\n", 1) != 1) std::abort();
    if (fd >= 0) ::close(fd);
}

dev_t device_of_fd(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_dev : 0;
}
dev_t device_of_parent(const std::string& path) {
    struct stat st {};
    const std::string dir = path.substr(0, path.find_last_of('/'));
    return ::stat(dir.empty() ? "/" : dir.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::string path_of_fd(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n < 0 ? std::string() : std::string(path, static_cast<std::size_t>(n));
}

// A name relative to a directory descriptor, as a path.
std::string path_at(int dir, const char* name) {
    if (name[0] == '/' || dir == AT_FDCWD) return name;
    return path_of_fd(dir) + "/" + name;
}

} // namespace

extern "C" {
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_fstatfs(int fd, struct statfs* fs);
struct dirent* __real_readdir(DIR* d);
int __real_openat(int dir, const char* name, int flags, ...);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
ssize_t __real_copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t size,
                               unsigned flags);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t at);
int __real_posix_fadvise(int fd, off_t at, off_t size, int advice);

int __wrap_fsync(int fd) {
    log_event({"fsync", path_of_fd(fd), ""});
    struct stat st {};
    if (g_file_fsync_fails && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}
int __wrap_syncfs(int fd) {
    log_event({"syncfs", path_of_fd(fd), "", device_of_fd(fd)});
    if (g_syncfs_fails > 0) {
        --g_syncfs_fails;
        errno = EIO;
        return -1;
    }
    return __real_syncfs(fd);
}
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    const std::string into = path_at(to_dir, to);
    log_event({"rename", path_at(from_dir, from), into, device_of_parent(into)});
    return __real_renameat(from_dir, from, to_dir, to);
}
int __wrap_fstatfs(int fd, struct statfs* fs) {
    int r = __real_fstatfs(fd, fs);
    if (r == 0 && g_fuse) fs->f_type = 0x65735546; // FUSE_SUPER_MAGIC
    return r;
}
struct dirent* __wrap_readdir(DIR* d) {
    if (g_listing_fails_after == 0) {
        errno = EIO;
        return nullptr;
    }
    if (g_listing_fails_after > 0) --g_listing_fails_after;
    return __real_readdir(d);
}
// Only the named files it makes are logged: the directories it opens are not.
int __wrap_openat(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && g_unnamed_off_main_fails && off_main() &&
        ++g_unnamed_off_main % 3 == 0) {
        errno = g_unnamed_off_main_fails;
        return -1;
    }
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    int fd = __real_openat(dir, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT)) log_event({"create", path_at(dir, name), ""});
    return fd;
}
// The copy names its unnamed file by its descriptor or by /proc/self/fd/N: logged as the file
// that descriptor or link leads to.
int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    char path[PATH_MAX];
    ssize_t n = ::readlink(from, path, sizeof path - 1);
    const std::string into = path_at(to_dir, to);
    const std::string linked = (flags & AT_EMPTY_PATH) && from[0] == '\0' ? path_of_fd(from_dir)
                               : n < 0                                    ? from
                                       : std::string(path, static_cast<std::size_t>(n));
    log_event({"link", linked, into, device_of_parent(into)});
    return __real_linkat(from_dir, from, to_dir, to, flags);
}
ssize_t __wrap_copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t size,
                               unsigned flags) {
    log_event({"write", path_of_fd(out), ""});
    return __real_copy_file_range(in, in_at, out, out_at, size, flags);
}
ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t at) {
    log_event({"write", path_of_fd(fd), ""});
    if (off_main()) ++g_writes_off_main;
    grow_a_changing_source(data, size);
    return __real_pwrite(fd, data, size, at);
}
int __wrap_posix_fadvise(int fd, off_t at, off_t size, int advice) {
    if (advice == POSIX_FADV_DONTNEED) {
        log_event({"drop", path_of_fd(fd), ""});
        char first = 0;
        if (g_disk_garbles && ::pread(fd, &first, 1, 0) == 1) {
            first = static_cast<char>(first ^ 0x20);
            if (__real_pwrite(fd, &first, 1, 0) != 1) return errno;
        }
    }
    return __real_posix_fadvise(fd, at, size, advice);
}
}

namespace marloven {
namespace {

using namespace marloven::testing;

bool never() {
    return false;
}

struct Placed {
    std::size_t renames = 0, links = 0;
};

// Checks the log against the promises; the copies go into dir. A renamed temporary file
// counts from when it was made, an unnamed file from its last write (its name in the log,
// "#inode (deleted)", is its own only while it is open).
Placed expect_durable_order(const std::string& dir, std::size_t copies) {
    Placed placed;
    std::size_t last_placed = 0, last_link = 0;
    for (std::size_t i = 0; i < g_events.size(); ++i) {
        const Event& e = g_events[i];
        if (e.call != "rename" && e.call != "link") continue;
        const bool link = e.call == "link";
        ++(link ? placed.links : placed.renames);
        last_placed = i;
        if (link) last_link = i;
        // A flush of this file, or of the whole file system, after it was made or written.
        std::size_t made = i;
        for (std::size_t j = 0; j < i; ++j)
            if (g_events[j].call == (link ? "write" : "create") && g_events[j].path == e.path)
                made = j;
        EXPECT_LT(made, i) << "no temporary file was made or written for " << e.to;
        // A flush of the whole file system counts only on the file system the copy is on.
        bool flushed = false;
        for (std::size_t j = made + 1; j < i; ++j)
            flushed = flushed || (g_events[j].call == "fsync" && g_events[j].path == e.path) ||
                      (g_events[j].call == "syncfs" && g_events[j].device == e.device);
        EXPECT_TRUE(flushed) << e.to << " was put in place before its data were flushed";
    }
    EXPECT_EQ(placed.renames + placed.links, copies);
    bool dir_flushed = false, links_flushed = placed.links == 0;
    for (std::size_t j = last_placed + 1; j < g_events.size(); ++j)
        dir_flushed = dir_flushed || (g_events[j].call == "fsync" && g_events[j].path == dir);
    for (std::size_t j = last_link + 1; j < g_events.size(); ++j)
        links_flushed = links_flushed || g_events[j].call == "syncfs";
    EXPECT_TRUE(dir_flushed) << "the renames and links into " << dir << " were not flushed";
    EXPECT_TRUE(links_flushed) << "the links into " << dir << " were not flushed";
    return placed;
}

struct Durability : ::testing::Test {
    TempDir tree;
    int run(const std::string& text, KeptDirectories* kept = nullptr) {
        g_events.clear();
        int devnull = ::open("/dev/null", O_WRONLY);
        CommandStreams streams{devnull, devnull};
        streams.kept = kept;
        int status = run_builtin_command(text, drives_for(tree.top()), never, streams);
        ::close(devnull);
        return status;
    }
};

TEST_F(Durability, OneFileIsFlushedBeforeItsRenameAndItsDirectoryAfter) {
    write_file(tree / "src/one.dat", "the new data");
    write_file(tree / "dst/one.dat", "old");
    ASSERT_EQ(run("copy src\\one.dat dst\\one.dat"), 0);
    expect_durable_order((tree / "dst").string(), 1);
    EXPECT_EQ(read_file(tree / "dst/one.dat"), "the new data"); // through a fresh open
}

// Jobs that keep their directories open from one to the next flush the directory each copy
// lands in: the kept one while the path still leads there, the new one once the old has been
// moved aside and another made in its place.
TEST_F(Durability, DirectoriesKeptFromJobToJobAreFlushedWhereTheCopiesLand) {
    KeptDirectories kept;
    write_file(tree / "src/one.dat", "one");
    write_file(tree / "src/two.dat", "two");
    fs::create_directories(tree / "dst");
    ASSERT_EQ(run("copy src\\one.dat dst\\", &kept), 0);
    expect_durable_order((tree / "dst").string(), 1);
    ASSERT_GT(kept.size(), 0u);
    ASSERT_EQ(run("copy src\\two.dat dst\\", &kept), 0);
    expect_durable_order((tree / "dst").string(), 1);
    fs::rename(tree / "dst", tree / "dst.old");
    fs::create_directories(tree / "dst");
    ASSERT_EQ(run("copy src\\two.dat dst\\", &kept), 0);
    expect_durable_order((tree / "dst").string(), 1);
    EXPECT_EQ(read_file(tree / "dst/two.dat"), "two");
    EXPECT_EQ(entries(tree / "dst.old"), (std::set<std::string>{"one.dat", "two.dat"}));
}

TEST_F(Durability, ADirectoryIsFlushedBeforeAnyRenameAndItsDirectoryAfterTheLast) {
    // More files than one batch takes, so that several flushes are needed.
    std::vector<std::string> names;
    for (int i = 0; i < 1100; ++i) {
        names.push_back("f" + std::to_string(10000 + i));
        write_file(tree / "src" / names.back(), "data " + std::to_string(i));
    }
    write_file(tree / "dst" / names[7], "old");
    ASSERT_EQ(run("copy src dst"), 0);
    Placed placed = expect_durable_order((tree / "dst").string(), names.size());
    // Where the file system makes unnamed files, the new targets come from them; the old one
    // is replaced by a rename.
    EXPECT_EQ(placed.renames, makes_unnamed_files(tree / "dst") ? 1 : names.size());
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(read_file(tree / "dst" / names[i]), "data " + std::to_string(i)) << names[i];
}

// Once half a batch is made (on two processors or more, where the batch has threads to make
// copies), its file system's flush is started: a syncfs comes before the last copies are
// made, and the flush at the end after them all. Where that early flush fails (its failure
// not reported to the one at the end), the copies there fail all the same.
TEST_F(Durability, HalfABatchIsFlushedEarlyAndAFailureThenFailsItsCopies) {
    const int kFiles = 700;
    for (int i = 0; i < kFiles; ++i)
        write_file(tree / "src" / ("f" + std::to_string(10000 + i)), "data " + std::to_string(i));
    for (bool early_fails : {false, true}) {
        SCOPED_TRACE(early_fails ? "the early flush fails" : "no flush fails");
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        g_syncfs_fails = early_fails ? 1 : 0;
        const int status = run("copy src dst");
        g_syncfs_fails = 0;
        if (early_fails) {
            EXPECT_NE(status, 0);
            EXPECT_TRUE(entries(tree / "dst").empty())
                << "copies put in place after a failed flush";
            continue;
        }
        ASSERT_EQ(status, 0);
        expect_durable_order((tree / "dst").string(), kFiles);
        std::size_t first_flush = g_events.size(), last_made = 0;
        for (std::size_t i = 0; i < g_events.size(); ++i) {
            if (g_events[i].call == "syncfs") first_flush = std::min(first_flush, i);
            if (g_events[i].call == "create" || g_events[i].call == "write") last_made = i;
        }
        cpu_set_t cpus;
        ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
        if (CPU_COUNT(&cpus) >= 2) {
            EXPECT_LT(first_flush, last_made)
                << "no flush was started before the last copy was made";
        }
    }
}

// A batch whose copies land on two file systems (a target that is a link to a file on
// another one) is flushed on each of them before any rename.
TEST_F(Durability, ACopyOnAnotherFileSystemIsFlushedThere) {
    TempDir elsewhere("/dev/shm", false);
    struct stat here {
    }, there{};
    if (!elsewhere.made() || ::stat(tree.top().c_str(), &here) != 0 ||
        ::stat(elsewhere.top().c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write_file(tree / "src" / name, std::string("new ") + name);
    write_file(elsewhere / "b.txt", "old");
    write_file(tree / "dst/a.txt", "old"); // one rename on each file system
    fs::create_symlink(elsewhere / "b.txt", tree / "dst/b.txt");
    ASSERT_EQ(run("copy src dst"), 0);
    expect_durable_order((tree / "dst").string(), 3);
    EXPECT_EQ(read_file(elsewhere / "b.txt"), "new b.txt");
}

// On a file system that a flush of its own does not reach (FUSE: USB sticks, sshfs), every
// file of a batch is flushed by itself, and a file whose flush fails is not put in place.
TEST_F(Durability, WhereAWholeFileSystemFlushDoesNotReachEachFileIsFlushed) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write_file(tree / "src" / name, std::string("new ") + name);
    write_file(tree / "dst/a.txt", "old");
    g_fuse = true;
    EXPECT_EQ(run("copy src dst"), 0);
    std::size_t file_fsyncs = 0;
    for (const Event& e : g_events) {
        EXPECT_NE(e.call, "syncfs") << e.path;
        file_fsyncs += e.call == "fsync" && e.path.find("/dst/") != std::string::npos;
    }
    EXPECT_GE(file_fsyncs, 3u);
    expect_durable_order((tree / "dst").string(), 3);

    write_file(tree / "src/a.txt", "newer");
    g_file_fsync_fails = true;
    EXPECT_EQ(run("copy src dst"), 1);
    g_fuse = g_file_fsync_fails = false;
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "new a.txt"); // not the unflushed "newer"
    for (const Event& e : g_events)
        EXPECT_NE(e.call, "rename") << "a copy whose flush failed was put in place: " << e.to;
}

// A join is one copy: flushed before its rename, and the directory it lands in (where the
// target's link leads) flushed after it.
TEST_F(Durability, AJoinIsFlushedBeforeItsRenameAndItsDirectoryAfter) {
    write_file(tree / "src/a.txt", "alpha");
    write_file(tree / "src/b.txt", "bravo");
    write_file(tree / "other/ab.txt", "old");
    fs::create_directories(tree / "dst");
    fs::create_symlink(tree / "other/ab.txt", tree / "dst/ab.txt");
    ASSERT_EQ(run("copy src\\a.txt+src\\b.txt dst\\ab.txt /b"), 0);
    expect_durable_order((tree / "other").string(), 1);
    EXPECT_EQ(read_file(tree / "other/ab.txt"), "alphabravo");
    EXPECT_TRUE(fs::is_symlink(tree / "dst/ab.txt"));
}

// With /V each copy is read back once its data are on the disk, dropped from the cache first,
// and only then put in place; a copy that reads back different fails and leaves the target.
TEST_F(Durability, AVerifiedCopyIsReadBackFromTheDiskBeforeItIsPutInPlace) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write_file(tree / "src" / name, std::string("new ") + name);
    write_file(tree / "dst/a.txt", "old");
    for (const char* command : {"copy src\\b.txt dst /V", "copy src dst /v"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(run(command), 0);
        std::size_t placed = 0;
        for (std::size_t i = 0; i < g_events.size(); ++i) {
            const Event& e = g_events[i];
            if (e.call != "rename" && e.call != "link") continue;
            ++placed;
            bool flushed = false, dropped_after = false;
            for (std::size_t j = 0; j < i; ++j) {
                const Event& before = g_events[j];
                // Its own data flushed: a flush of another copy says nothing of this one.
                if ((before.call == "fsync" && before.path == e.path) || before.call == "syncfs")
                    flushed = true;
                if (before.call == "drop" && before.path == e.path) dropped_after = flushed;
            }
            EXPECT_TRUE(dropped_after) << e.to << " was not read back from the disk first";
        }
        EXPECT_EQ(placed, std::string(command).find("b.txt") != std::string::npos ? 1u : 3u);
    }
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "new a.txt");

    write_file(tree / "src/a.txt", "newer");
    g_disk_garbles = true;
    EXPECT_EQ(run("copy src\\a.txt dst /V"), 1);
    EXPECT_EQ(run("copy src\\a.txt+src\\b.txt dst\\ab.txt /V"), 1);
    g_disk_garbles = false;
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "new a.txt");
    for (const Event& e : g_events)
        EXPECT_NE(e.call, "rename") << "a copy that read back different was put in place";
    EXPECT_EQ(all_paths(tree / "dst"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// The copies after a command's first hundred or so are made on worker threads where the
// process may run on two processors or more, and those a worker could not make are made again
// on the command's own thread: an unnamed file refused there (for want of descriptors, or as the
// file system's answer, after which no more are handed over), a source that changed while it was
// read (one to a new target, one replacing a file, whose temporary file goes). On one processor no
// thread is started. Either way the failures are told in order, as before, every copy is flushed
// before it is linked in or renamed, and a replaced file that was not copied keeps its data.
TEST_F(Durability, CopiesAWorkerCouldNotMakeAreMadeAgainAndTheirFailuresToldInOrder) {
    const int kFiles = 1100;
    const std::set<int> changing = {1030, 1061};
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("f" + std::to_string(10000 + i));
        write_file(tree / "src" / names.back(), changing.count(i) ? "change " + names.back() + "\n"
                                                                  : "data " + std::to_string(i));
    }
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    g_changing_dir = (tree / "src").string();
    for (const auto& [refusal, cpus] :
         {std::pair{EMFILE, &all}, std::pair{EOPNOTSUPP, &all}, std::pair{EMFILE, &one}}) {
        const bool threads = cpus == &all && CPU_COUNT(&all) >= 2; // the batch's threads
        SCOPED_TRACE(std::string(threads ? "on several processors, " : "on one processor, ") +
                     std::strerror(refusal));
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        for (int i = 0; i < kFiles; i += 5)
            write_file(tree / "dst" / names[i], "old");
        g_events.clear();
        g_writes_off_main = g_unnamed_off_main = 0;
        g_unnamed_off_main_fails = refusal;
        g_sources_change = true;
        ASSERT_EQ(::sched_setaffinity(0, sizeof *cpus, cpus), 0);
        int devnull = ::open("/dev/null", O_WRONLY);
        std::FILE* err = std::tmpfile();
        int status = run_builtin_command("copy src dst", drives_for(tree.top()), never,
                                         {devnull, fileno(err)});
        ::close(devnull);
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        g_unnamed_off_main_fails = 0;
        g_sources_change = false;
        char text[4096] = {};
        std::rewind(err);
        text[std::fread(text, 1, sizeof text - 1, err)] = 0;
        std::fclose(err);
        EXPECT_EQ(status, 1);
        std::string told;
        for (int i : changing)
            told += "Cannot copy " + (tree / "src" / names[i]).string() + " to " +
                    (tree / "dst" / names[i]).string() + ": the source changed during the copy\n";
        EXPECT_EQ(text, told);
        expect_durable_order((tree / "dst").string(), names.size() - changing.size());
        EXPECT_EQ(g_writes_off_main > 0, threads);
        if (threads && makes_unnamed_files(tree / "dst")) {
            EXPECT_GT(g_unnamed_off_main, 2);
        }
        for (int i = 0; i < kFiles; ++i) {
            if (changing.count(i)) continue;
            ASSERT_EQ(read_file(tree / "dst" / names[i]), "data " + std::to_string(i));
        }
        EXPECT_EQ(read_file(tree / "dst" / names[1030]), "old");
        EXPECT_EQ(all_paths(tree / "dst").size(), names.size() - 1); // no temporary file
    }
}

// A source listing that fails midway fails the job, with the reason, instead of counting as
// the whole directory.
TEST_F(Durability, AListingThatFailsMidwayFailsTheCommand) {
    for (int i = 0; i < 40; ++i)
        write_file(tree / "src" / ("f" + std::to_string(100 + i)), "data");
    g_listing_fails_after = 12;
    int devnull = ::open("/dev/null", O_WRONLY);
    std::FILE* err = std::tmpfile();
    int status =
        run_builtin_command("copy src dst", drives_for(tree.top()), never, {devnull, fileno(err)});
    ::close(devnull);
    g_listing_fails_after = -1;
    char text[4096] = {};
    std::rewind(err);
    text[std::fread(text, 1, sizeof text - 1, err)] = 0;
    std::fclose(err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(std::strstr(text, std::strerror(EIO)), nullptr) << text;
}

} // namespace
} // namespace marloven
