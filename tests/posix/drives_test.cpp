// The drive table and DOS path mapping on a real temporary directory tree.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fs_support.h"
#include "services/host/posix/drives.h"
#include "services/host/posix/host_file.h"
#include "support/test_support.h"

namespace marloven {
namespace {

namespace fs = std::filesystem;
using testing::error_number_of;

// Checks a DriveTable against a small real directory tree in both directions: a host start
// directory becomes drive text, and a DOS path becomes a host path. SetUp makes the tree before
// each test body, which then gets its tables from table(), passing the start directory and drive
// variables as arguments. tmp must stay declared before top, since members are initialised in that
// order and top is read from it.
struct DriveTree : ::testing::Test {
    testing::TempDir tmp;
    fs::path top = tmp.top();
    void SetUp() override {
        fs::create_directories(top / "usb" / "Save" / "Deep");
        fs::create_directories(top / "home" / "ann");
        std::ofstream(top / "usb" / "MONTH.DAT") << "m";
        std::ofstream(top / "usb" / "Save" / "a.txt") << "a";
    }

    DriveTable table(const std::string& cwd, std::map<std::string, std::string> env = {}) {
        return testing::drives_for(cwd, std::move(env));
    }
};

TEST_F(DriveTree, StartDriveIsTheLongestRootPrefix) {
    std::string usb = (top / "usb").string();
    struct Case {
        std::string cwd;
        std::string text;
    } cases[] = {
        {"/", "C:\\"},
        {(top / "home" / "ann").string(), "C:" + (top / "home" / "ann").string()},
        {usb, "D:\\"},
        {usb + "/Save/Deep", "D:\\Save\\Deep"},
        {usb + "x", "C:" + usb + "x"}, // a name that only starts like the root
        {"", ""},
    };
    for (auto& k : cases) {
        // The expected texts contain the temporary path, known only at run time, so its slashes
        // are turned here; hence the non-const k.
        for (char& c : k.text)
            if (c == '/') c = '\\';
        DriveTable t = table(k.cwd, {{"MARLOVEN_DRIVE_D", usb + "/"}});
        EXPECT_EQ(t.current_directory_text(), k.text) << k.cwd;
    }
}

TEST_F(DriveTree, SelectingDrives) {
    DriveTable t = table("/", {{"MARLOVEN_DRIVE_D", (top / "usb").string()},
                               {"MARLOVEN_DRIVE_E", "relative/not/allowed"}});
    EXPECT_EQ(error_number_of(t.select('D')), 0);
    EXPECT_EQ(t.current_directory_text(), "D:\\");
    EXPECT_EQ(error_number_of(t.select('E')), 68);
    EXPECT_EQ(error_number_of(t.select('Q')), 68);
    EXPECT_EQ(t.current(), 'D');
    EXPECT_EQ(t.directory('C'), ""); // C's current directory stays its root
}

TEST_F(DriveTree, DosPathsMapOntoHostPaths) {
    std::string usb = (top / "usb").string();
    DriveTable t = table(usb + "/Save", {{"MARLOVEN_DRIVE_D", usb},
                                         {"MARLOVEN_DRIVE_M", (top / "missing").string()},
                                         {"MARLOVEN_DRIVE_F", usb + "/MONTH.DAT"}});
    struct Case {
        const char* dos;
        int error;
        std::string host; // below usb unless absolute
        bool exists;
    } cases[] = {
        {"a.txt", 0, "/Save/a.txt", true},
        {"A.TXT", 0, "/Save/a.txt", true},
        {"d:\\month.dat", 0, "/MONTH.DAT", true},
        {"D:/save/DEEP/", 0, "/Save/Deep", true},
        {"..\\MONTH.DAT", 0, "/MONTH.DAT", true},
        {"\\..\\..\\MONTH.DAT", 0, "/MONTH.DAT", true}, // never above the root
        {"new.txt", 0, "/Save/new.txt", false},
        {"nodir\\new.txt", 76, "", false},
        {"Q:x", 68, "", false},
        {"M:x", 71, "", false},
        {"M:", 71, "", false},
        {"m:\\", 71, "", false},
        {"M:\\SUB\\x", 71, "", false},
        {"F:x", 71, "", false}, // a root that is a file
        {"F:", 71, "", false},
    };
    for (const Case& k : cases) {
        Result<DriveTable::Resolved> r = t.resolve(k.dos);
        EXPECT_EQ(error_number_of(r), k.error) << k.dos;
        if (k.error) continue;
        EXPECT_EQ(r.value().host_path, usb + k.host) << k.dos;
        EXPECT_EQ(r.value().last_exists, k.exists) << k.dos;
    }
    // A plain host path is a path on drive C when C is current.
    DriveTable on_c = table("/", {{"MARLOVEN_DRIVE_D", usb}});
    EXPECT_EQ(on_c.resolve((top / "home").string()).value().host_path, (top / "home").string());
}

// What a path names, told without opening it: a FIFO with no writer is a file at once (an
// open would wait for a writer), and names the table cannot reach are missing.
TEST_F(DriveTree, PathKindsAreToldWithoutOpening) {
    std::string usb = (top / "usb").string();
    ASSERT_EQ(::mkfifo((top / "usb" / "Save" / "pipe").c_str(), 0600), 0);
    DriveTable t = table(usb + "/Save", {{"MARLOVEN_DRIVE_D", usb},
                                         {"MARLOVEN_DRIVE_M", (top / "missing").string()}});
    const std::pair<const char*, PathKind> cases[] = {
        {"a.txt", PathKind::file},      {"A.TXT", PathKind::file},
        {"pipe", PathKind::file},       {"D:\\save\\deep", PathKind::directory},
        {"..", PathKind::directory},    {"D:\\", PathKind::directory},
        {"a.txt\\", PathKind::missing}, // a file is no directory
        {"new.txt", PathKind::missing}, {"nodir\\new.txt", PathKind::missing},
        {"Q:x", PathKind::missing},     {"M:x", PathKind::missing},
    };
    for (const auto& [dos, kind] : cases) {
        Result<PathKind> r = dos_path_kind(t, dos);
        ASSERT_TRUE(r.ok()) << dos;
        EXPECT_EQ(r.value(), kind) << dos;
    }
}

// A name the listing holds that another program changed without the directory's times
// showing it (here: a change the listing was told added nothing) is not used: the entry
// found is the one on the disk (the name as it is asked first), or none.
TEST_F(DriveTree, AStaleListingNeverGivesAGoneName) {
    const std::string save = (top / "usb" / "Save").string();
    DriveTable t = table(save);
    ASSERT_EQ(t.match_entry(save, "A.TXT").value(), "a.txt");
    struct Case {
        const char* now;  // the file's name after the change; nullptr: removed
        const char* also; // another file made, or nullptr
        const char* asked;
        std::string found;
    } cases[] = {
        {"A.txt", nullptr, "A.TXT", "A.txt"},
        {"A.txt", "a.TXT", "a.TXT", "a.TXT"}, // after A.txt in name order
        {"aa.txt", nullptr, "A.TXT", ""},
        {nullptr, nullptr, "A.TXT", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.asked) + " " + k.found);
        std::ofstream(top / "usb" / "Save" / "a.txt") << "a";
        ASSERT_EQ(t.match_entry(save, k.asked).value(), "a.txt");
        t.case_listing().before_change(save);
        if (k.now)
            fs::rename(top / "usb" / "Save" / "a.txt", top / "usb" / "Save" / k.now);
        else
            fs::remove(top / "usb" / "Save" / "a.txt");
        if (k.also) std::ofstream(top / "usb" / "Save" / k.also) << "o";
        t.case_listing().after_change(save, {});
        EXPECT_EQ(t.match_entry(save, k.asked).value(), k.found);
        if (k.now) fs::remove(top / "usb" / "Save" / k.now);
        if (k.also) fs::remove(top / "usb" / "Save" / k.also);
    }
}

// Between two walks through held directories, another program's change is seen: a twin by
// case made beside the only entry of its folded form (the name as it is asked wins; else the
// first in name order), that entry renamed to another case or removed.
TEST_F(DriveTree, AHeldDirectoryChangedByAnotherProgramIsSeenAtTheNextWalk) {
    const fs::path save = top / "usb" / "Save";
    DriveTable t = table((top / "usb").string());
    ASSERT_EQ(t.resolve("SAVE\\A.TXT").value().host_path, (save / "a.txt").string());
    struct Case {
        const char* make;   // made, or nullptr
        const char* rename; // a.txt renamed to it, or nullptr
        bool remove;        // a.txt removed
        const char* asked;
        const char* found; // in Save; empty: not there
    } cases[] = {
        {"A.TXT", nullptr, false, "A.TXT", "A.TXT"}, {"A.TXT", nullptr, false, "a.Txt", "A.TXT"},
        {"A.TXT", nullptr, false, "a.txt", "a.txt"}, {nullptr, "A.txt", false, "A.TXT", "A.txt"},
        {nullptr, nullptr, true, "A.TXT", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.asked) + " " + (k.make ? k.make : k.rename ? k.rename : "-"));
        ASSERT_EQ(t.resolve("SAVE\\A.TXT").value().host_path, (save / "a.txt").string());
        if (k.make) std::ofstream(save / k.make) << "m";
        if (k.rename) fs::rename(save / "a.txt", save / k.rename);
        if (k.remove) fs::remove(save / "a.txt");
        // The directory's times apart from the ones the listing saw, whatever their grain.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, save.c_str(), past, 0), 0);
        Result<DriveTable::Resolved> r = t.resolve(std::string("SAVE\\") + k.asked);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value().last_exists, *k.found != 0);
        if (*k.found) {
            EXPECT_EQ(r.value().host_path, (save / k.found).string());
        }
        for (const fs::path& p : fs::directory_iterator(save))
            if (fs::is_regular_file(p)) fs::remove(p);
        std::ofstream(save / "a.txt") << "a";
    }
}

// The current directory's parts are taken as they are while that path is there; once one of
// them is there only in another case, or has become a link, each part is matched again.
TEST_F(DriveTree, TheCurrentDirectoryIsMatchedAgainWhenItsPathIsGone) {
    const fs::path usb = top / "usb";
    DriveTable t = table((usb / "Save" / "Deep").string(), {{"MARLOVEN_DRIVE_D", usb.string()}});
    std::ofstream(usb / "Save" / "Deep" / "b.txt") << "b";
    struct Case {
        const char* save; // the Save directory's name on the disk now
        bool link;        // Save a link to it
        const char* asked;
        std::string found; // below usb; empty: not there
    } cases[] = {
        {"Save", false, "B.TXT", "Save/Deep/b.txt"},
        {"SAVE", false, "B.TXT", "SAVE/Deep/b.txt"},
        {"SAVE", false, "..\\A.TXT", "SAVE/a.txt"},
        {"Other", true, "B.TXT", "Save/Deep/b.txt"},
        {"Other", false, "B.TXT", ""},
    };
    std::string now = "Save";
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.save) + " " + k.asked);
        if (fs::is_symlink(usb / "Save")) fs::remove(usb / "Save");
        if (now != k.save) fs::rename(usb / now, usb / k.save);
        now = k.save;
        if (k.link) fs::create_directory_symlink(k.save, usb / "Save");
        Result<DriveTable::Resolved> r = t.resolve(k.asked);
        if (k.found.empty()) {
            EXPECT_FALSE(r.ok() && r.value().last_exists);
            continue;
        }
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.value().last_exists);
        EXPECT_EQ(r.value().host_path, (usb / k.found).string());
    }
}

// Once the listing holds a directory, it answers first; a name that is there as it is still
// wins over a twin by case that comes before it in name order.
TEST_F(DriveTree, AHeldDirectoryStillGivesTheNameAsItIsFirst) {
    const fs::path save = top / "usb" / "Save";
    for (const char* name : {"Case.txt", "CASE.TXT", "case.TXT"})
        std::ofstream(save / name) << "c";
    DriveTable t = table(save.string());
    ASSERT_EQ(t.match_entry(save.string(), "cAsE.tXt").value(), "CASE.TXT"); // now held
    ASSERT_TRUE(t.case_listing().holds(save.string()));
    struct Case {
        const char* asked;
        const char* found;
    } cases[] = {
        {"Case.txt", "Case.txt"}, {"case.TXT", "case.TXT"}, {"CASE.TXT", "CASE.TXT"},
        {"case.txt", "CASE.TXT"}, {"A.TXT", "a.txt"},       {"B.TXT", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(t.match_entry(save.string(), k.asked).value(), k.found) << k.asked;
}

} // namespace
} // namespace marloven
