// The filter of case-folded names: never "no" for a name put in, in any letter case, and
// "no" for nearly every other name once it is large enough. The listing of a directory built
// on it: current across the changes the program brackets, scanned again after any other.
#include "services/host/posix/case_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "services/host/common/utf8_name.h"
#include "support/temp_dir.h"

namespace marloven {
namespace {

std::string name_of(int i) {
    return "dir/File" + std::to_string(i) + ".Txt";
}
std::string upper_of(int i) {
    return "DIR/FILE" + std::to_string(i) + ".TXT";
}

// The names a filling target's tests write there, and the same in lower case.
std::string dat_name(int i) {
    return "F" + std::to_string(100000 + i) + ".DAT";
}
std::string dat_lower(int i) {
    return "f" + std::to_string(100000 + i) + ".dat";
}

// An empty target directory, dst, in a tree of its own; kTargetFiles are well past the few
// names' room of a target whose lookups find nothing.
struct TargetDir {
    testing::TempDir tree;
    std::string dst = (tree / "dst").string();
    TargetDir() { std::filesystem::create_directories(tree / "dst"); }
};
constexpr int kTargetFiles = 6000;

// What the listing answers for each name asked in dir.
struct Expected {
    const char* asked;
    CaseListing::Match::Kind kind;
    const char* name;
    bool only = false; // no other entry folds so
};
void expect_matches(CaseListing& listing, const std::string& dir,
                    std::initializer_list<Expected> cases) {
    for (const Expected& k : cases) {
        SCOPED_TRACE(k.asked);
        CaseListing::Match m = listing.match(dir, k.asked);
        EXPECT_EQ(m.kind, k.kind);
        EXPECT_EQ(m.name, k.name);
        EXPECT_EQ(m.only, k.only);
    }
}

TEST(FoldedNameFilter, HoldsEveryNameInAnyCaseAndAnswersNoForMostOthers) {
    // Each "maybe" for a name that is not there costs a scan of the directory: with 100,000
    // entries, one in some 20,000 names at most.
    struct Case {
        unsigned bits_log2;
        int names;                  // put in, and as many others asked for
        int min_maybes, max_maybes; // of the others
    } cases[] = {{3, 500, 500, 500}, {21, 500, 0, 2}, {21, 100000, 0, 5}}; // 3: full
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits_log2);
        SCOPED_TRACE(k.names);
        FoldedNameFilter filter(k.bits_log2);
        for (int i = 0; i < 2 * k.names; i += 2)
            filter.insert(name_of(i));
        int maybes = 0;
        for (int i = 0; i < 2 * k.names; i += 2) {
            EXPECT_TRUE(filter.may_hold(name_of(i)));
            EXPECT_TRUE(filter.may_hold(upper_of(i)));
        }
        for (int i = 1; i < 2 * k.names; i += 2)
            maybes += filter.may_hold(upper_of(i));
        EXPECT_GE(maybes, k.min_maybes);
        EXPECT_LE(maybes, k.max_maybes);
        filter.clear();
        EXPECT_FALSE(filter.may_hold(name_of(0)));
    }
}

// Up to one name the filter holds the name itself: the answers are exact, and a second name
// or a cleared filter changes nothing of what is held.
TEST(FoldedNameFilter, OneNameIsHeldExactlyAndTheSecondKeepsIt) {
    FoldedNameFilter filter;
    EXPECT_FALSE(filter.may_hold(name_of(1)));
    filter.insert(name_of(1));
    EXPECT_TRUE(filter.may_hold(upper_of(1)));
    for (int i = 2; i < 2000; ++i)
        ASSERT_FALSE(filter.may_hold(upper_of(i))) << i;
    filter.insert(name_of(2));
    EXPECT_TRUE(filter.may_hold(upper_of(1)));
    EXPECT_TRUE(filter.may_hold(upper_of(2)));
    for (int round = 0; round < 2; ++round) { // the second time with its bits made already
        filter.clear();
        EXPECT_FALSE(filter.may_hold(name_of(1)));
        EXPECT_FALSE(filter.may_hold(name_of(2)));
        filter.insert(name_of(3));
        EXPECT_TRUE(filter.may_hold(upper_of(3)));
        EXPECT_FALSE(filter.may_hold(name_of(1)));
        filter.insert(name_of(4));
    }
}

// Each listing is its own: a new one knows nothing of what another saw. A bracketed change
// is followed without a scan (a temporary file made inside the bracket and not named stays
// unknown to it), and any change the listing was not told of is seen by a scan.
TEST(CaseListing, FollowsBracketedChangesAndScansAgainAfterOthers) {
    testing::TempDir tree;
    testing::write_file(tree / "dir/Known.txt", "k");
    const std::string dir = (tree / "dir").string();
    CaseListing listing;
    EXPECT_TRUE(listing.may_hold(dir, "KNOWN.TXT"));
    EXPECT_FALSE(listing.may_hold(dir, "ADDED.TXT"));
    EXPECT_FALSE(listing.may_hold(dir, "UNNAMED.TMP"));

    listing.before_change(dir);
    testing::write_file(tree / "dir/Added.txt", "a");
    testing::write_file(tree / "dir/Unnamed.tmp", "t");
    listing.after_change(dir, "Added.txt");
    EXPECT_TRUE(listing.may_hold(dir, "added.TXT"));
    EXPECT_FALSE(listing.may_hold(dir, "UNNAMED.TMP")) << "the bracketed change made it scan";
    EXPECT_TRUE(CaseListing().may_hold(dir, "UNNAMED.TMP"));

    // A change outside a bracket, its times set so that they differ whatever the clock's grain.
    testing::write_file(tree / "dir/Other.txt", "o");
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), past, 0), 0);
    EXPECT_TRUE(listing.may_hold(dir, "OTHER.TXT"));
    EXPECT_TRUE(listing.may_hold(dir, "UNNAMED.TMP"));
}

// Lookups that go from one directory to another, as a run of jobs from a source directory
// into a target directory does, read each directory once, however many names are looked up.
TEST(CaseListing, ReadsEachOfSeveralDirectoriesOnce) {
    testing::TempDir tree;
    const int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        testing::write_file(tree / ("src/f" + std::to_string(i) + ".dat"), "s");
        testing::write_file(tree / ("dst/f" + std::to_string(i) + ".dat"), "d");
    }
    const std::string top = tree.path(), src = (tree / "src").string(),
                      dst = (tree / "dst").string();
    CaseListing listing;
    for (int i = 0; i < kFiles; ++i) {
        const std::string upper = "F" + std::to_string(i) + ".DAT";
        ASSERT_TRUE(listing.may_hold(top, "SRC")) << i;
        ASSERT_TRUE(listing.may_hold(src, upper)) << i;
        ASSERT_TRUE(listing.may_hold(top, "DST")) << i;
        ASSERT_TRUE(listing.may_hold(dst, upper)) << i;
        ASSERT_FALSE(listing.may_hold(src, "G" + std::to_string(i) + ".DAT")) << i;
    }
    EXPECT_EQ(listing.scans(), 3u);
}

// Of names that fold the same, the one first in name order is the answer (the DOS name in
// any case finds it), beyond ASCII too, and it is told whether it is the only one; a twin the
// program adds before it takes its place without a read, and one it adds after it makes it
// one of two. The same entry added again (a copy that replaced it) stays the only one.
TEST(CaseListing, TwinsByCaseGiveTheFirstInNameOrder) {
    testing::TempDir tree;
    for (const char* name :
         {"case.txt", "Case.txt", "b\xc3\xbcro.txt", "B\xc3\x9cRO.TXT", "Single.txt"})
        testing::write_file(tree / "dir" / name, "t");
    const std::string dir = (tree / "dir").string();
    CaseListing listing;
    expect_matches(listing, dir,
                   {
                       {"CASE.TXT", CaseListing::Match::found, "Case.txt"},
                       {"b\xc3\xbcRO.txt", CaseListing::Match::found, "B\xc3\x9cRO.TXT"},
                       {"SINGLE.TXT", CaseListing::Match::found, "Single.txt", true},
                       {"CASE.TXTX", CaseListing::Match::none, ""},
                       {"CAS.TXT", CaseListing::Match::none, ""},
                   });
    auto add = [&](const char* name) {
        listing.before_change(dir);
        testing::write_file(tree / "dir" / name, "t");
        listing.after_change(dir, name);
    };
    add("Single.txt");
    expect_matches(listing, dir, {{"single.TXT", CaseListing::Match::found, "Single.txt", true}});
    add("single.txt");
    expect_matches(listing, dir, {{"SINGLE.txt", CaseListing::Match::found, "Single.txt"}});
    listing.before_change(dir);
    testing::write_file(tree / "dir/CASE.TXT", "t");
    listing.after_change(dir, "CASE.TXT");
    EXPECT_EQ(listing.match(dir, "case.txt").name, "CASE.TXT");
    listing.before_change(dir);
    testing::write_file(tree / "dir/case.TXT", "t");
    listing.after_change(dir, "case.TXT");
    EXPECT_EQ(listing.match(dir, "case.txt").name, "CASE.TXT");
    EXPECT_EQ(listing.scans(), 1u);
}

// However many directories and names, the names held stay within the bound. Past it, the
// names of the directory whose lookups found the fewest entries go into the filter (one
// directory at a time: one before drops out), whose "maybe" is no answer; more directories
// than are kept make way by their last use. Every answer stays right, and a directory is read
// again only when it had made way or dropped out.
TEST(CaseListing, MemoryStaysWithinTheBoundAndAnswersStayRight) {
    testing::TempDir tree;
    const int kDirs = 12, kFiles = 120;
    for (int d = 0; d < kDirs; ++d)
        for (int i = 0; i < kFiles; ++i)
            testing::write_file(tree / ("d" + std::to_string(d) + "/File" + std::to_string(i)), "");
    struct Case {
        std::size_t bound;
        int dirs;   // looked up in turn, three rounds
        int mapped; // the first so many answer from their names, the others from the filter
        std::size_t scans;
    } cases[] = {
        {kCaseListingBytes, 2, 2, 2},
        {kCaseListingBytes, 8, 8, 8},
        {kCaseListingBytes, kDirs, kDirs, 3 * kDirs}, // more than are kept
        {3000, 3, 1, 1 + 3 + 3}, // one fits: the first, found in before the others are read
        {1024, 1, 0, 1},         // none fits
        {1024, 2, 0, 3 * 2},     // one filter: the other directory drops out
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bound);
        SCOPED_TRACE(k.dirs);
        CaseListing listing(k.bound);
        for (int round = 0; round < 3; ++round)
            for (int d = 0; d < k.dirs; ++d) {
                const std::string dir = (tree / ("d" + std::to_string(d))).string();
                const bool mapped = d < k.mapped;
                for (int i = 0; i < kFiles; i += 7) {
                    CaseListing::Match m = listing.match(dir, "FILE" + std::to_string(i));
                    EXPECT_EQ(m.kind,
                              mapped ? CaseListing::Match::found : CaseListing::Match::unknown);
                    EXPECT_EQ(m.name, mapped ? "File" + std::to_string(i) : "");
                    EXPECT_EQ(listing.match(dir, "FILE" + std::to_string(i) + "X").kind,
                              CaseListing::Match::none);
                    ASSERT_LE(listing.bytes(), k.bound);
                }
            }
        EXPECT_EQ(listing.scans(), k.scans);
    }
}

// A run of jobs from a source directory named in another case into a target directory the
// run fills: past the bound the target's names go into the filter, the source's stay, and
// neither is read again however many jobs there are; a source of 10,000 DOS names fits.
TEST(CaseListing, AFillingTargetGivesWayToTheSourceItsJobsFindNamesIn) {
    struct Case {
        int files;
        std::size_t bound;
    } cases[] = {{400, 16 * 1024}, {10000, kCaseListingBytes}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.files);
        testing::TempDir tree;
        for (int i = 0; i < k.files; ++i)
            testing::write_file(tree / ("src/f" + std::to_string(10000 + i) + ".dat"), "");
        std::filesystem::create_directories(tree / "dst");
        const std::string src = (tree / "src").string(), dst = (tree / "dst").string();
        CaseListing listing(k.bound);
        for (int i = 0; i < k.files; ++i) {
            const std::string name = "f" + std::to_string(10000 + i) + ".dat";
            CaseListing::Match found = listing.match(src, "F" + std::to_string(10000 + i) + ".DAT");
            ASSERT_EQ(found.kind, CaseListing::Match::found) << i;
            ASSERT_EQ(found.name, name);
            ASSERT_EQ(listing.match(dst, name).kind, CaseListing::Match::none) << i;
            listing.before_change(dst);
            testing::write_file(tree / "dst" / name, "");
            listing.after_change(dst, name);
            ASSERT_LE(listing.bytes(), k.bound);
        }
        EXPECT_NE(listing.match(dst, "F10000.DAT").kind, CaseListing::Match::none);
        EXPECT_EQ(listing.match(dst, "G10000.DAT").kind, CaseListing::Match::none);
        EXPECT_EQ(listing.scans(), 3u); // each read once, the target again into the filter
    }
}

// A target directory the program fills, whose lookups find nothing there, keeps few names:
// past kUnusedNameBytes they are in the filter, which still tells a name not there, and a
// name it holds is never said to be missing.
TEST(CaseListing, ATargetThatFindsNothingKeepsFewNames) {
    const TargetDir target;
    const testing::TempDir& tree = target.tree;
    const std::string& dst = target.dst;
    CaseListing listing;
    const int kFiles = kTargetFiles;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = dat_name(i);
        ASSERT_EQ(listing.match(dst, name).kind, CaseListing::Match::none) << i;
        listing.before_change(dst);
        testing::write_file(tree / "dst" / name, "");
        listing.after_change(dst, name);
        ASSERT_LE(listing.bytes(), kUnusedNameBytes) << i;
    }
    for (int i = 0; i < kFiles; i += 97)
        EXPECT_NE(listing.match(dst, dat_lower(i)).kind, CaseListing::Match::none);
    EXPECT_EQ(listing.scans(), 2u); // read once, and once more into the filter
}

// A target filled under a lent filter that holds what was written there leaves those names
// to it: the target is read once, not again into a filter of its own, and no name it holds is
// said to be missing, in any case. Names the lent filter does not hold go as they would
// without it. Once the loan ends, the next use reads the target into the filter, under a new
// loan too.
TEST(CaseListing, ATargetFilledUnderALentFilterLeavesItsNamesToIt) {
    struct Case {
        bool recorded; // each name put in the lent filter before it is added
        std::size_t scans_while_lent;
    } cases[] = {{true, 1}, {false, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.recorded);
        const TargetDir target;
        const testing::TempDir& tree = target.tree;
        const std::string& dst = target.dst;
        CaseListing listing;
        FoldedNameFilter written;
        const int kFiles = kTargetFiles;
        {
            const ListingCover cover(listing, written);
            for (int i = 0; i < kFiles; ++i) {
                ASSERT_EQ(listing.match(dst, dat_name(i)).kind, CaseListing::Match::none) << i;
                if (k.recorded) written.insert(dst + "/" + folded_name(dat_name(i)));
                listing.before_change(dst);
                testing::write_file(tree / "dst" / dat_name(i), "");
                listing.after_change(dst, dat_name(i));
                ASSERT_LE(listing.bytes(), kUnusedNameBytes) << i;
            }
            for (int i = 0; i < kFiles; i += 97)
                EXPECT_NE(listing.match(dst, dat_lower(i)).kind, CaseListing::Match::none) << i;
            EXPECT_EQ(listing.match(dst, "G100000.DAT").kind, CaseListing::Match::none);
            EXPECT_EQ(listing.scans(), k.scans_while_lent);
        }
        FoldedNameFilter other;
        for (int loan = 0; loan < 2; ++loan) { // a new loan, then none
            SCOPED_TRACE(loan);
            std::optional<ListingCover> cover;
            if (loan == 0) cover.emplace(listing, other);
            for (int i = 0; i < kFiles; i += 89)
                EXPECT_NE(listing.match(dst, dat_lower(i)).kind, CaseListing::Match::none) << i;
            EXPECT_EQ(listing.match(dst, "G100000.DAT").kind, CaseListing::Match::none);
            EXPECT_EQ(listing.scans(), 2u); // read once more, into the filter
        }
    }
}

// A target first read from the disk under a lent filter that holds what was written there
// (a "maybe" of that filter, for a name not written, sends the lookup here) leaves those names
// to it as well: few are kept, and a name written is never said to be missing.
TEST(CaseListing, ATargetReadUnderALentFilterLeavesItsNamesToIt) {
    const TargetDir target;
    const testing::TempDir& tree = target.tree;
    const std::string& dst = target.dst;
    FoldedNameFilter written;
    const int kFiles = kTargetFiles;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = dat_name(i);
        testing::write_file(tree / "dst" / name, "");
        written.insert(dst + "/" + folded_name(name));
    }
    CaseListing listing;
    const ListingCover cover(listing, written);
    EXPECT_EQ(listing.match(dst, "G100000.DAT").kind, CaseListing::Match::none);
    EXPECT_LE(listing.bytes(), kUnusedNameBytes);
    for (int i = 0; i < kFiles; i += 97)
        EXPECT_NE(listing.match(dst, dat_lower(i)).kind, CaseListing::Match::none) << i;
    EXPECT_EQ(listing.match(dst, "G100001.DAT").kind, CaseListing::Match::none);
    EXPECT_EQ(listing.scans(), 1u);
}

// Under a lent filter, a name in another case of one it holds is left to a read of the
// directory: it may have a twin before it in name order that the names kept here lack.
TEST(CaseListing, ATwinOfANameTheLentFilterHoldsIsLeftToARead) {
    const TargetDir target;
    const testing::TempDir& tree = target.tree;
    const std::string& dst = target.dst;
    CaseListing listing;
    FoldedNameFilter written;
    const ListingCover cover(listing, written);
    auto add = [&](const std::string& name, bool recorded) {
        if (recorded) written.insert(dst + "/" + folded_name(name));
        listing.before_change(dst);
        testing::write_file(tree / "dst" / name, "");
        listing.after_change(dst, name);
    };
    EXPECT_EQ(listing.match(dst, "TWIN.TXT").kind, CaseListing::Match::none);
    add("twin.txt", false);
    add("other.txt", false);
    for (int i = 0; i < 3000; ++i) // past the few names' room
        add(dat_name(i), true);
    add("TWIN.txt", true);
    expect_matches(listing, dst,
                   {
                       {"Twin.Txt", CaseListing::Match::unknown, ""},
                       {"OTHER.TXT", CaseListing::Match::found, "other.txt", true},
                       {"TWIN.TXTX", CaseListing::Match::none, ""},
                   });
    EXPECT_EQ(listing.scans(), 1u);
}

} // namespace
} // namespace marloven
