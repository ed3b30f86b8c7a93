// A directory's matching files in name order, a chunk at a time, on real directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "fs_support.h"
#include "services/host/posix/builtin/directory_files.h"

namespace marloven {
namespace {

using namespace marloven::testing;

std::vector<std::string> all_names(DirectoryFiles files, std::size_t* chunks = nullptr) {
    std::vector<std::string> names, chunk;
    std::size_t n = 0;
    while (files.next(chunk)) {
        ++n;
        names.insert(names.end(), chunk.begin(), chunk.end());
    }
    if (chunks) *chunks = n;
    return names;
}

TEST(DirectoryFiles, EveryMatchingFileOnceInNameOrderWhateverTheChunk) {
    TempDir tree;
    std::vector<std::string> expected;
    for (int i = 99; i >= 0; --i)
        write_file(tree / "d" / ("f" + std::to_string(1000 + i) + (i % 3 ? ".dat" : ".txt")), "x");
    for (int i = 0; i < 100; ++i)
        if (i % 3) expected.push_back("f" + std::to_string(1000 + i) + ".dat");
    fs::create_directories(tree / "d/sub.dat");                 // a directory: not a file
    fs::create_symlink(tree / "d/sub.dat", tree / "d/z.dat");   // a link to it: neither
    fs::create_symlink(tree / "d/f1001.dat", tree / "d/y.dat"); // a link to a file: taken
    expected.push_back("y.dat");
    for (std::size_t chunk : {1, 7, 66, 67, 1000}) {
        std::size_t chunks = 0;
        EXPECT_EQ(all_names(DirectoryFiles((tree / "d").string(), "*.DAT", chunk), &chunks),
                  expected)
            << chunk;
        EXPECT_EQ(chunks, (expected.size() + chunk - 1) / chunk) << chunk;
    }
    EXPECT_EQ(all_names(DirectoryFiles((tree / "d").string(), "")).size(), 101u);
    EXPECT_TRUE(all_names(DirectoryFiles((tree / "missing").string(), "")).empty());
    EXPECT_TRUE(all_names(DirectoryFiles()).empty());
}

// Files that come or go between two chunks: each name at most once, still in order.
TEST(DirectoryFiles, ChangesBetweenChunksKeepTheOrder) {
    TempDir tree;
    for (const char* name : {"b", "d", "f", "h"})
        write_file(tree / "d" / name, "x");
    DirectoryFiles files((tree / "d").string(), "", 2);
    std::vector<std::string> chunk;
    ASSERT_TRUE(files.next(chunk));
    EXPECT_EQ(chunk, (std::vector<std::string>{"b", "d"}));
    write_file(tree / "d/a", "x"); // before the last name handed out: not seen
    write_file(tree / "d/e", "x");
    fs::remove(tree / "d/f");
    ASSERT_TRUE(files.next(chunk));
    EXPECT_EQ(chunk, (std::vector<std::string>{"e", "h"}));
    EXPECT_FALSE(files.next(chunk));
}

// The smallest wanted name below a limit, by one read that keeps no list.
TEST(DirectoryFiles, FirstBeforeALimit) {
    TempDir tree;
    for (const char* name : {"A.TXT", "a.txt", "b.txt", "B.DAT", "c.txt"})
        write_file(tree / "d" / name, "x");
    fs::create_directories(tree / "d/0.txt"); // a directory: never a name
    DirectoryFiles files((tree / "d").string(), "*.TXT");
    auto any = [](std::string_view) { return true; };
    auto lower = [](std::string_view name) { return name[0] >= 'a'; };
    struct Case {
        const char* limit;
        bool (*wanted)(std::string_view);
        const char* first;
    } cases[] = {
        {"c.txt", any, "A.TXT"}, {"c.txt", lower, "a.txt"}, {"a.txt", lower, ""},
        {"A.TXT", any, ""},      {"zzz", lower, "a.txt"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(files.first_before(k.limit, k.wanted), k.first) << k.limit;
    EXPECT_EQ(files.error(), 0);
    DirectoryFiles missing((tree / "missing").string(), "");
    EXPECT_EQ(missing.first_before("z", any), "");
    EXPECT_EQ(missing.error(), ENOENT);
}

} // namespace
} // namespace marloven
