// The filter of case-folded names: never "no" for a name put in, in any letter case, and
// "no" for nearly every other name once it is large enough. The listing of a directory built
// on it: current across the changes the program brackets, scanned again after any other.
#include "services/host/posix/case_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace marloven {
namespace {

std::string name_of(int i) {
    return "dir/File" + std::to_string(i) + ".Txt";
}
std::string upper_of(int i) {
    return "DIR/FILE" + std::to_string(i) + ".TXT";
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

} // namespace
} // namespace marloven
