// A directory's matching files in name order, a chunk at a time, on real directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "fs_support.h"
#include "services/host/posix/builtin/directory_files.h"
#include "support/test_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

std::vector<std::string> listed(const NameChunk& chunk) {
    std::vector<std::string> names;
    for (std::string_view name : chunk)
        names.emplace_back(name);
    return names;
}

std::vector<std::string> all_names(DirectoryFiles files, std::size_t* chunks = nullptr) {
    std::vector<std::string> names;
    NameChunk chunk;
    std::size_t n = 0;
    while (files.next(chunk)) {
        ++n;
        const std::vector<std::string> part = listed(chunk);
        names.insert(names.end(), part.begin(), part.end());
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

// Names of many lengths, listed in no order: a chunk packs them into its memory (names that
// make way for smaller ones are moved out as it fills), and every chunk holds all the names
// from its first one up, as many as fit.
TEST(DirectoryFiles, AChunkHoldsAsManyNamesAsItsMemoryTakes) {
    TempDir tree;
    SeededNumbers numbers(7);
    std::set<std::string> made;
    while (made.size() < 400) {
        std::string name(1 + numbers(60), 'a');
        for (char& c : name)
            c = static_cast<char>('a' + numbers(26));
        if (made.insert(name).second) write_file(tree / "d" / name, "x");
    }
    const std::vector<std::string> expected(made.begin(), made.end());
    for (std::size_t bytes : {64, 400, 1000, 4096}) {
        DirectoryFiles files((tree / "d").string(), "", SIZE_MAX, bytes);
        std::vector<std::string> names;
        NameChunk chunk;
        std::size_t chunks = 0, held = 0;
        while (files.next(chunk)) {
            ++chunks;
            std::size_t size = 0;
            for (std::string_view name : chunk)
                size += name.size() + 1 + sizeof(std::uint32_t);
            EXPECT_LE(size, std::max<std::size_t>(bytes, 61 + sizeof(std::uint32_t))) << bytes;
            held += size;
            const std::vector<std::string> part = listed(chunk);
            names.insert(names.end(), part.begin(), part.end());
        }
        EXPECT_EQ(names, expected) << bytes;
        // Full chunks: no more reads than twice the names' size over the memory, plus one.
        EXPECT_LE(chunks, 2 * held / bytes + 1) << bytes;
    }
}

// Files that come or go between two chunks: each name at most once, still in order.
TEST(DirectoryFiles, ChangesBetweenChunksKeepTheOrder) {
    TempDir tree;
    for (const char* name : {"b", "d", "f", "h"})
        write_file(tree / "d" / name, "x");
    DirectoryFiles files((tree / "d").string(), "", 2);
    NameChunk chunk;
    ASSERT_TRUE(files.next(chunk));
    EXPECT_EQ(listed(chunk), (std::vector<std::string>{"b", "d"}));
    write_file(tree / "d/a", "x"); // before the last name handed out: not seen
    write_file(tree / "d/e", "x");
    fs::remove(tree / "d/f");
    ASSERT_TRUE(files.next(chunk));
    EXPECT_EQ(listed(chunk), (std::vector<std::string>{"e", "h"}));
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
