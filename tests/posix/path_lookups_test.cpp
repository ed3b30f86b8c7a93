// How many looks at the disk the mapping of a DOS path takes: the linker sends stat and lstat
// through the wrappers below, which log the path and then do the real thing. Through
// directories whose names the listing holds, each path on the way is looked at once, and a
// name the listing knows by another case only is not looked for as it is asked. A copy of one
// file then adds no look by path of its own: it acts on the directories it holds open, and
// checks one kept open from the job before against what the mapping found at its path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "copy_command_support.h"
#include "fs_support.h"
#include "services/host/posix/builtin/held_path.h"

namespace {
std::vector<std::string> g_looked_at;
} // namespace

extern "C" {
int __real_stat(const char* path, struct stat* st);
int __real_lstat(const char* path, struct stat* st);

int __wrap_stat(const char* path, struct stat* st) {
    g_looked_at.emplace_back(path);
    return __real_stat(path, st);
}
int __wrap_lstat(const char* path, struct stat* st) {
    g_looked_at.emplace_back(path);
    return __real_lstat(path, st);
}
}

namespace marloven {
namespace {

namespace fs = std::filesystem;

TEST(PathLookups, AWalkThroughHeldDirectoriesLooksAtEachPathOnce) {
    testing::TempDir tree;
    for (const char* name :
         {"src/f000.dat", "src/f001.dat", "src/f002.dat", "src/Twin.dat", "src/TWIN.DAT"})
        testing::write_file(tree / name, "s");
    fs::create_directories(tree / "dst");
    const std::string top = tree.path();
    DriveTable t = testing::drives_for(top);
    ASSERT_TRUE(t.resolve("SRC\\F000.DAT").ok()); // the listings are read
    ASSERT_TRUE(t.resolve("DST\\F000.DAT").ok());
    struct Case {
        const char* dos;
        std::string found;                  // below top
        std::vector<std::string> looked_at; // below top, "" for top itself
    } cases[] = {
        {"SRC\\F001.DAT", "src/f001.dat", {"", "src", "src/f001.dat"}},
        {"src\\f002.dat", "src/f002.dat", {"", "src", "src/f002.dat"}},
        {"DST\\", "dst", {"", "dst"}},
        {"DST\\F001.DAT", "dst/F001.DAT", {"", "dst"}}, // none there: no look of its own
        {"SRC\\NEW.DAT", "src/NEW.DAT", {"", "src"}},
        // Twins by case: the name as it is asked is looked for first.
        {"SRC\\TWIN.DAT", "src/TWIN.DAT", {"", "src", "src/TWIN.DAT"}},
        {"SRC\\twin.dat", "src/TWIN.DAT", {"", "src", "src/twin.dat", "src/TWIN.DAT"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dos);
        g_looked_at.clear();
        Result<DriveTable::Resolved> r = t.resolve(k.dos);
        const std::vector<std::string> looked_at = g_looked_at;
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().host_path, top + "/" + k.found);
        std::vector<std::string> expected;
        for (const std::string& rel : k.looked_at)
            expected.push_back(rel.empty() ? top : top + "/" + rel);
        EXPECT_EQ(looked_at, expected);
    }
    EXPECT_EQ(t.case_listing().scans(), 3u); // the top, src and dst, each once
}

// One job of a run of one-file copies whose names differ in case from the files': the source's
// and the target's paths are each mapped once, and what the copy then needs to know of them
// (whether each is a directory, whether the target's directory changed under its own steps) it
// takes from that mapping or from the directories it opened.
TEST(PathLookups, AOneFileCopyLooksAtEachPathOnce) {
    testing::TempDir tree;
    for (const char* name : {"src/f000.dat", "src/f001.dat"})
        testing::write_file(tree / name, "s");
    fs::create_directories(tree / "dst");
    const std::string top = tree.path();
    DriveTable t = testing::drives_for(top);
    testing::Capture out, err;
    const CommandStreams streams{out.fd(), err.fd()};
    ASSERT_EQ(run_builtin_command("copy SRC\\F000.DAT DST\\", t, testing::never, streams), 0);
    g_looked_at.clear();
    const std::size_t scans = t.case_listing().scans();
    ASSERT_EQ(run_builtin_command("copy SRC\\F001.DAT DST\\", t, testing::never, streams), 0);
    const std::vector<std::string> looked_at = g_looked_at;
    EXPECT_EQ(testing::read_file(tree / "dst/f001.dat"), "s");
    // The listings stayed in step with the copy's own changes, checked on the held directory:
    // neither directory was read again.
    EXPECT_EQ(t.case_listing().scans(), scans);
    // The source: the top and src directories and the file. The target: the top again and
    // dst, whose status as the mapping found it also tells the listing that it is current.
    const std::vector<std::string> expected = {top, top + "/src", top + "/src/f001.dat", top,
                                               top + "/dst"};
    EXPECT_EQ(looked_at, expected);

    // Jobs that keep their directories from one to the next look at no path more: a kept
    // directory is checked against the status the mapping found at its path.
    for (const char* name : {"src/f002.dat", "src/f003.dat"})
        testing::write_file(tree / name, "s");
    KeptDirectories kept;
    CommandStreams keeping = streams;
    keeping.kept = &kept;
    ASSERT_EQ(run_builtin_command("copy SRC\\F002.DAT DST\\", t, testing::never, keeping), 0);
    ASSERT_GT(kept.size(), 0u);
    g_looked_at.clear();
    ASSERT_EQ(run_builtin_command("copy SRC\\F003.DAT DST\\", t, testing::never, keeping), 0);
    const std::vector<std::string> kept_expected = {top, top + "/src", top + "/src/f003.dat", top,
                                                    top + "/dst"};
    EXPECT_EQ(g_looked_at, kept_expected);
    EXPECT_EQ(testing::read_file(tree / "dst/f003.dat"), "s");
}

} // namespace
} // namespace marloven
