// Symbolic and hard links: sources followed, target links written through by the rule on
// other users' links, and a second source that lands on a target the same command wrote
// already, by letter case or through a link, near or far apart in the listing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

TEST_F(CopyTree, SourceLinksAreFollowedTargetLinksWrittenThrough) {
    fs::create_symlink(tree / "src/B.TXT", tree / "src/link-to-b");
    write_file(tree / "victim.txt", "victim");
    fs::create_symlink(tree / "victim.txt", tree / "dst/x.txt");
    fs::create_symlink(tree / "nowhere", tree / "dst/dangling");

    EXPECT_EQ(run("copy ..\\src\\link-to-b ..\\dst\\x.txt").status, 0);
    EXPECT_TRUE(fs::is_symlink(tree / "dst/x.txt"));
    EXPECT_EQ(fs::read_symlink(tree / "dst/x.txt"), tree / "victim.txt");
    EXPECT_EQ(read_file(tree / "victim.txt"), "bravo");

    // A link that leads nowhere is neither replaced nor made to lead somewhere.
    Outcome dangling = run("copy ..\\src\\a.txt ..\\dst\\dangling");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " +
                                (tree / "dst/dangling").string() +
                                ": the target is a link to a file that does not exist\n");
    EXPECT_TRUE(fs::is_symlink(tree / "dst/dangling"));
    EXPECT_FALSE(fs::exists(tree / "nowhere"));
    EXPECT_EQ(entries(tree / "dst"), (std::set<std::string>{"dangling", "x.txt"}));

    // A link to a file counts as a file for patterns; one to a directory does not.
    fs::create_directory_symlink(tree / "src/sub", tree / "src/zz-dir-link");
    fs::remove_all(tree / "dst");
    fs::create_directories(tree / "dst");
    EXPECT_EQ(run("copy ..\\src\\*-* ..\\dst").status, 0);
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"link-to-b"});
}

// Jobs that keep their directories open from one to the next use a kept directory only while
// its path still leads to it. Between two jobs the target's directory, a directory above it or
// the source's directory is moved aside or removed and something else put at its path: the
// next job's copy goes where the path leads now, as a job that opens its own would, and
// nothing more lands in the directory moved aside, nor is anything read from it.
TEST_F(CopyTree, AKeptDirectoryIsUsedOnlyWhileItsPathStillLeadsThere) {
    struct Case {
        const char* what;
        const char* into; // the jobs' target operand
        std::function<void()> change;
        int status;
        const char* lands_in; // where the second job's copy is then, "" for nowhere
        const char* data;     // and what it holds
        const char* aside;    // the directory moved aside, which keeps only the first copy
    } cases[] = {
        {"target: a new directory in its place", "..\\dst\\",
         [&] {
             fs::rename(tree / "dst", tree / "old");
             fs::create_directories(tree / "dst");
         },
         0, "dst", "charlie", "old"},
        {"target: removed and made again", "..\\dst\\",
         [&] {
             fs::remove_all(tree / "dst");
             fs::create_directories(tree / "dst");
         },
         0, "dst", "charlie", ""},
        {"target: the runner's own link to another directory in its place", "..\\dst\\",
         [&] {
             fs::rename(tree / "dst", tree / "old");
             fs::create_directories(tree / "away");
             fs::create_directory_symlink(tree / "away", tree / "dst");
         },
         0, "away", "charlie", "old"},
        {"target: nothing in its place", "..\\dst\\",
         [&] { fs::rename(tree / "dst", tree / "old"); }, 1, "", "", "old"},
        {"target: the directory above it moved aside, another made", "..\\top\\in\\",
         [&] {
             fs::rename(tree / "top", tree / "old");
             fs::create_directories(tree / "top/in");
         },
         0, "top/in", "charlie", "old/in"},
        {"source: a new directory in its place", "..\\dst\\",
         [&] {
             fs::rename(tree / "src", tree / "old");
             write_file(tree / "src/c.dat", "the new source");
         },
         0, "dst", "the new source", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KeptDirectories kept_dirs;
        kept = &kept_dirs;
        fs::create_directories(tree / "dst");
        fs::create_directories(tree / "top/in");
        ASSERT_EQ(run(std::string("copy ..\\src\\a.txt ") + k.into).status, 0);
        ASSERT_GT(kept_dirs.size(), 0u);
        k.change();
        EXPECT_EQ(run(std::string("copy ..\\src\\c.dat ") + k.into).status, k.status);
        if (*k.lands_in) {
            EXPECT_EQ(read_file(tree / k.lands_in / "c.dat"), k.data);
        }
        if (*k.aside) {
            EXPECT_EQ(entries(tree / k.aside), std::set<std::string>{"a.txt"});
        }
        // The tree as it was, for the next case.
        if (fs::exists(tree / "old/c.dat")) {
            fs::remove_all(tree / "src");
            fs::rename(tree / "old", tree / "src");
        }
        for (const char* gone : {"dst", "old", "away", "top"})
            fs::remove_all(tree / gone);
    }
}

// A target that is a link: the file at its end is replaced (its temporary file beside that
// file) and the link stays, when every link on the way belongs to the user running the copy
// or to the owner of the directory that holds it, and another user's link leads only into a
// directory of that user's; any other link is refused and nothing changes. The links stand
// in dst (a directory anyone may write, unless the case gives it to the other user), the file
// they lead to in away/.
TEST_F(CopyTree, TargetLinksAreWrittenThroughUnlessAnotherUsersLink) {
    constexpr uid_t kOther = 65534;
    const bool root = geteuid() == 0;
    const fs::path away = tree / "away", file = away / "file.txt";
    const std::string refused = "the target is another user's link";
    struct Link {
        fs::path at;
        fs::path to;
        uid_t owner; // 0: the user running the test
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        uid_t file_owner;
        mode_t file_mode;
        std::string command;
        std::string problem; // empty: written through
        uid_t dst_owner = 0, away_owner = 0;
    } cases[] = {
        {"own link, absolute",
         {{tree / "dst/x.txt", file, 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"own link, relative",
         {{tree / "dst/x.txt", "../away/file.txt", 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"own link under the source's name in a target directory",
         {{tree / "dst/a.txt", file, 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst",
         ""},
        {"chain of two own links",
         {{tree / "dst/x.txt", "y.txt", 0}, {tree / "dst/y.txt", "../away/file.txt", 0}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         ""},
        {"link to a read-only file",
         {{tree / "dst/x.txt", file, 0}},
         0,
         0444,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         "the target is read-only"},
        {"another user's link to root's file",
         {{tree / "dst/x.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         refused},
        {"another user's link in a target directory",
         {{tree / "dst/a.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst",
         refused},
        // The kernel's rule for sticky directories: the link is neither the runner's nor the
        // directory owner's, whoever owns the file it leads to.
        {"another user's link to that user's file",
         {{tree / "dst/x.txt", file, kOther}},
         kOther,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         refused},
        {"another user's link in their directory to their file",
         {{tree / "dst/x.txt", file, kOther}},
         kOther,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         "",
         kOther,
         kOther},
        // A link of the directory's owner, sending the runner's copy into a place of root's.
        {"another user's link in their directory to root's file",
         {{tree / "dst/x.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         refused,
         kOther,
         0},
        {"own link to another user's link",
         {{tree / "dst/x.txt", "y.txt", 0}, {tree / "dst/y.txt", file, kOther}},
         0,
         0644,
         "copy ..\\src\\a.txt ..\\dst\\x.txt",
         refused},
    };
    for (const Case& k : cases) {
        bool needs_root =
            k.file_owner != 0 || k.dst_owner != 0 ||
            std::any_of(k.links.begin(), k.links.end(), [](const Link& l) { return l.owner != 0; });
        if (needs_root && !root) continue; // only root can make another user's link
        SCOPED_TRACE(k.what);
        fs::remove_all(tree / "dst");
        fs::remove_all(away);
        fs::create_directories(tree / "dst");
        write_file(file, "old");
        ASSERT_EQ(chmod(file.c_str(), k.file_mode), 0);
        ASSERT_EQ(chmod((tree / "dst").c_str(), 01777), 0);
        if (k.file_owner) {
            ASSERT_EQ(chown(file.c_str(), k.file_owner, k.file_owner), 0);
        }
        if (k.dst_owner) {
            ASSERT_EQ(chmod((tree / "dst").c_str(), 0755), 0);
            ASSERT_EQ(chown((tree / "dst").c_str(), k.dst_owner, k.dst_owner), 0);
        }
        if (k.away_owner) {
            ASSERT_EQ(chown(away.c_str(), k.away_owner, k.away_owner), 0);
        }
        for (const Link& l : k.links) {
            fs::create_symlink(l.to, l.at);
            if (l.owner) {
                ASSERT_EQ(lchown(l.at.c_str(), l.owner, l.owner), 0);
            }
        }
        const std::set<std::string> dst_before = entries(tree / "dst");
        const std::string target = k.links.front().at.string();

        Outcome r = run(k.command);
        EXPECT_EQ(r.status, k.problem.empty() ? 0 : 1);
        if (k.problem.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(file), "alpha");
            EXPECT_EQ(stat_of(file).st_uid, k.file_owner) << "the owner is kept";
        } else {
            EXPECT_EQ(r.err, "Cannot copy " + (tree / "src/a.txt").string() + " to " + target +
                                 ": " + k.problem + "\n");
            EXPECT_EQ(read_file(file), "old");
        }
        for (const Link& l : k.links) {
            EXPECT_TRUE(fs::is_symlink(l.at)) << l.at;
            EXPECT_EQ(fs::read_symlink(l.at), l.to);
            EXPECT_EQ(stat_of(l.at).st_uid, l.owner);
        }
        EXPECT_EQ(entries(tree / "dst"), dst_before) << "no temporary file, no new file";
        EXPECT_EQ(entries(away), std::set<std::string>{"file.txt"});
    }
}

// Within one command a second source that lands on a file the command already wrote fails,
// naming both sources; the first copy stays. Names that differ only in letter case are one
// DOS name, and a target link can lead onto another target.
TEST_F(CopyTree, SecondSourceOntoATargetThisCommandWroteFails) {
    write_file(tree / "cases/CASE.TXT", "upper");
    write_file(tree / "cases/case.txt", "lower");
    write_file(tree / "cases/other.txt", "other");
    write_file(tree / "pair/a.txt", "first");
    write_file(tree / "pair/b.txt", "second");
    write_file(tree / "umlauts/B\xc3\x9cRO.TXT", "upper"); // BÜRO.TXT
    write_file(tree / "umlauts/b\xc3\xbcro.txt", "lower"); // büro.txt
    using Names = std::set<std::string>;
    struct Case {
        const char* what;
        const char* existing; // in dst beforehand, holding "old"; nullptr: none
        const char* link;     // dst/a.txt links to this name in dst; nullptr: none
        std::string command;
        std::string second; // the source that fails, below the tree
        std::string first;  // the source whose copy stays
        std::string landed; // where the first copy went, below dst
        std::string data;   // what it holds
        Names after;
    } cases[] = {
        {"case twins into an empty directory",
         nullptr,
         nullptr,
         "copy ..\\cases\\*.txt ..\\dst",
         "cases/case.txt",
         "cases/CASE.TXT",
         "CASE.TXT",
         "upper",
         {"CASE.TXT", "other.txt"}},
        {"case twins onto a third spelling",
         "Case.txt",
         nullptr,
         "copy ..\\cases ..\\dst",
         "cases/case.txt",
         "cases/CASE.TXT",
         "Case.txt",
         "upper",
         {"Case.txt", "other.txt"}},
        {"case twins beyond ASCII",
         nullptr,
         nullptr,
         "copy ..\\umlauts ..\\dst",
         "umlauts/b\xc3\xbcro.txt",
         "umlauts/B\xc3\x9cRO.TXT",
         "B\xc3\x9cRO.TXT",
         "upper",
         {"B\xc3\x9cRO.TXT"}},
        {"a target link onto the next target",
         "b.txt",
         "b.txt",
         "copy ..\\pair\\*.* ..\\dst",
         "pair/b.txt",
         "pair/a.txt",
         "b.txt",
         "first",
         {"a.txt", "b.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        if (k.existing) write_file(tree / "dst" / k.existing, "old");
        if (k.link) fs::create_symlink(k.link, tree / "dst/a.txt");
        Outcome r = run(k.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  count_line(static_cast<int>(entries((tree / k.first).parent_path()).size()) - 1));
        EXPECT_EQ(r.err, "Cannot copy " + (tree / k.second).string() + " to " +
                             (tree / "dst" / k.landed).string() + ": this command already copied " +
                             (tree / k.first).string() + " there\n");
        EXPECT_EQ(entries(tree / "dst"), k.after);
        EXPECT_EQ(read_file(tree / "dst" / k.landed), k.data);
    }
}

// far/ZZ.TXT, then count others (f0000.dat ...), then far/zz.txt: twins by case at the two
// ends of the listing, more than a batch apart.
void write_far_twins(const fs::path& tree, int count) {
    write_file(tree / "far/ZZ.TXT", "upper");
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.dat", i);
        write_file(tree / "far" / name, name);
    }
    write_file(tree / "far/zz.txt", "lower");
}

// Into a directory that held nothing at the start, names the command has not written are
// taken as free without a look; a twin whose first copy was put in place a batch earlier is
// still found there and refused.
TEST_F(CopyTree, TwinsFarApartIntoAnEmptyDirectoryAreStillCaught) {
    const int kOthers = 1500; // more than one batch
    write_far_twins(tree.top(), kOthers);
    for (const char* command : {"copy ..\\far ..\\dst", "copy ..\\far\\*.* ..\\dst\\*.*"}) {
        SCOPED_TRACE(command);
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        Outcome r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, count_line(kOthers + 1));
        EXPECT_EQ(r.err, "Cannot copy " + (tree / "far/zz.txt").string() + " to " +
                             (tree / "dst/ZZ.TXT").string() + ": this command already copied " +
                             (tree / "far/ZZ.TXT").string() + " there\n");
        EXPECT_EQ(read_file(tree / "dst/ZZ.TXT"), "upper");
        EXPECT_EQ(entries(tree / "dst").size(), static_cast<std::size_t>(kOthers + 1));
    }
}

// The copies are kept track of without a record of every file: a twin whose first copy was
// put in place a batch earlier is found again, as is a target link, later in the listing,
// onto a file this command wrote; thousands of unrelated names pass.
TEST_F(CopyTree, TwinsAndLinksFarApartInTheListingAreStillCaught) {
    const int kOthers = 1500; // more than one batch
    fs::create_directories(tree / "dst");
    write_far_twins(tree.top(), kOthers);
    write_file(tree / "far/b.txt", "plain");
    write_file(tree / "far/g.txt", "through the link");
    fs::create_symlink("b.txt", tree / "dst/g.txt");
    Outcome r = run("copy ..\\far ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(kOthers + 2));
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "far/g.txt").string() + " to " +
                         (tree / "dst/b.txt").string() + ": this command already copied " +
                         (tree / "far/b.txt").string() + " there\n" + "Cannot copy " +
                         (tree / "far/zz.txt").string() + " to " + (tree / "dst/ZZ.TXT").string() +
                         ": this command already copied " + (tree / "far/ZZ.TXT").string() +
                         " there\n");
    EXPECT_EQ(read_file(tree / "dst/ZZ.TXT"), "upper");
    EXPECT_EQ(read_file(tree / "dst/b.txt"), "plain");
    EXPECT_TRUE(fs::is_symlink(tree / "dst/g.txt"));
    EXPECT_EQ(read_file(tree / "dst/f1499.dat"), "f1499.dat");
    EXPECT_EQ(entries(tree / "dst").size(), static_cast<std::size_t>(kOthers + 3));
}

// A target filled past the few names a directory that finds nothing keeps, whose names are
// then left to the command's record of what it wrote: a twin by case at the end of the
// listing still lands on its first copy and is refused, and the next command finds that copy
// by its name in another case and replaces it.
TEST_F(CopyTree, TwinsPastTheNamesATargetKeepsAreStillCaught) {
    // In name order: enough others to pass the room, the first twin, more than a batch of
    // others, the second twin.
    const int kBefore = 2500, kBetween = 1500, kOthers = kBefore + kBetween;
    fs::create_directories(tree / "dst");
    write_file(tree / "many/ZZ.TXT", "upper");
    for (int i = 0; i < kOthers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i < kBefore ? "B%04d.DAT" : "c%04d.dat", i);
        write_file(tree / "many" / name, name);
    }
    write_file(tree / "many/zz.txt", "lower");
    Outcome r = run("copy ..\\many ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, count_line(kOthers + 1));
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "many/zz.txt").string() + " to " +
                         (tree / "dst/ZZ.TXT").string() + ": this command already copied " +
                         (tree / "many/ZZ.TXT").string() + " there\n");
    EXPECT_EQ(read_file(tree / "dst/ZZ.TXT"), "upper");

    r = run("copy ..\\many\\zz.txt ..\\dst");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tree / "dst/ZZ.TXT"), "lower");
    EXPECT_FALSE(fs::exists(tree / "dst/zz.txt"));
    EXPECT_EQ(entries(tree / "dst").size(), static_cast<std::size_t>(kOthers + 1));
}

// A target directory whose entry is a link back into the source directory: the copy through
// it would overwrite one of the command's own sources, and is refused.
TEST_F(CopyTree, ATargetLinkIntoTheSourceDirectoryIsRefused) {
    fs::create_symlink("../src/a.txt", tree / "dst/c.dat");
    Outcome r = run("copy ..\\src\\*.* ..\\dst");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot copy " + (tree / "src/c.dat").string() + " to " +
                         (tree / "dst/c.dat").string() +
                         ": the target's link leads into the source directory\n");
    EXPECT_EQ(read_file(tree / "src/a.txt"), "alpha");
    EXPECT_EQ(read_file(tree / "dst/a.txt"), "alpha");
}

// Files on the disk whose names happen to be DOS device names are copied like any other: a
// device name is refused only as an operand of the command.
TEST_F(CopyTree, ListedFilesNamedLikeDevicesAreCopied) {
    write_file(tree / "src/con.txt", "console notes");
    write_file(tree / "src/NUL", "not nothing");
    EXPECT_EQ(run("copy ..\\src ..\\dst").status, 0);
    EXPECT_EQ(read_file(tree / "dst/con.txt"), "console notes");
    EXPECT_EQ(read_file(tree / "dst/NUL"), "not nothing");
    EXPECT_EQ(run("copy ..\\src\\con.txt ..\\dst").status, 1); // as an operand: refused
}

} // namespace
} // namespace marloven
