// The order in which the copy command puts its copies on the disk, seen through the calls it
// makes: the linker sends fsync, syncfs, rename and mkostemp through the wrappers below,
// which log them and then do the real thing. Each copy's data must be flushed after its
// temporary file was written and before it is renamed over its target, and the target
// directory must be flushed after the last rename, before the command reports its count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs_support.h"
#include "services/host/posix/builtin/interpreter.h"

namespace {

struct Event {
    std::string call, path, to; // path: the file, directory or temporary file concerned
};
std::vector<Event> g_events;

std::string path_of_fd(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n < 0 ? std::string() : std::string(path, static_cast<std::size_t>(n));
}

} // namespace

extern "C" {
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_rename(const char* from, const char* to);
int __real_mkostemp(char* name, int flags);

int __wrap_fsync(int fd) {
    g_events.push_back({"fsync", path_of_fd(fd), ""});
    return __real_fsync(fd);
}
int __wrap_syncfs(int fd) {
    g_events.push_back({"syncfs", path_of_fd(fd), ""});
    return __real_syncfs(fd);
}
int __wrap_rename(const char* from, const char* to) {
    g_events.push_back({"rename", from, to});
    return __real_rename(from, to);
}
int __wrap_mkostemp(char* name, int flags) {
    int fd = __real_mkostemp(name, flags);
    g_events.push_back({"create", name, ""});
    return fd;
}
}

namespace marloven {
namespace {

using namespace marloven::testing;

bool never() {
    return false;
}

// Checks the log against the promises; the copies go into dir.
void expect_durable_order(const std::string& dir, std::size_t copies) {
    std::size_t renames = 0, last_rename = 0;
    for (std::size_t i = 0; i < g_events.size(); ++i) {
        const Event& e = g_events[i];
        if (e.call != "rename") continue;
        ++renames;
        last_rename = i;
        // A flush of this temporary file, or of the whole file system, after it was made.
        std::size_t made = i;
        for (std::size_t j = 0; j < i; ++j)
            if (g_events[j].call == "create" && g_events[j].path == e.path) made = j;
        ASSERT_LT(made, i) << "no temporary file was made for " << e.to;
        bool flushed = false;
        for (std::size_t j = made + 1; j < i; ++j)
            flushed = flushed || (g_events[j].call == "fsync" && g_events[j].path == e.path) ||
                      g_events[j].call == "syncfs";
        EXPECT_TRUE(flushed) << e.to << " was renamed into place before its data were flushed";
    }
    EXPECT_EQ(renames, copies);
    bool dir_flushed = false;
    for (std::size_t j = last_rename + 1; j < g_events.size(); ++j)
        dir_flushed = dir_flushed || (g_events[j].call == "fsync" && g_events[j].path == dir);
    EXPECT_TRUE(dir_flushed) << "the renames into " << dir << " were not flushed";
}

struct Durability : ::testing::Test {
    TempDir tree;
    int run(const std::string& text) {
        g_events.clear();
        int devnull = ::open("/dev/null", O_WRONLY);
        int status = run_builtin_command(text, drives_for(tree.top()), never, {devnull, devnull});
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

TEST_F(Durability, ADirectoryIsFlushedBeforeAnyRenameAndItsDirectoryAfterTheLast) {
    // More files than one batch takes, so that several flushes are needed.
    std::vector<std::string> names;
    for (int i = 0; i < 1100; ++i) {
        names.push_back("f" + std::to_string(10000 + i));
        write_file(tree / "src" / names.back(), "data " + std::to_string(i));
    }
    write_file(tree / "dst" / names[7], "old");
    ASSERT_EQ(run("copy src dst"), 0);
    expect_durable_order((tree / "dst").string(), names.size());
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(read_file(tree / "dst" / names[i]), "data " + std::to_string(i)) << names[i];
}

} // namespace
} // namespace marloven
