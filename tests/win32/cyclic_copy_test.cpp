// The tree copy that would copy into itself, told on paths as Windows resolves them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "services/host/win32/cyclic_copy.h"
#include "services/host/win32/wide_text.h"

namespace marloven {
namespace {

// Checks the test for a copy into its own source in two steps: path_within compares full paths as
// text, then copies_into_itself takes a command's source and target as written and must resolve
// them first. The second test therefore needs real directories and a current directory of its own,
// both undone at its end.
TEST(CyclicCopy, APathIsWithinTheDirectoryItNamesOrLiesIn) {
    struct Case {
        const char16_t *dir, *path;
        bool within;
    };
    // The match must end at a separator: C:\NotesOld begins with C:\Notes but lies beside it.
    // Letter case and a trailing backslash on the directory make no difference.
    const Case cases[] = {
        {u"C:\\Notes", u"C:\\Notes", true},
        {u"C:\\Notes", u"C:\\Notes\\Backup", true},
        {u"C:\\Notes\\", u"C:\\notes\\BACKUP\\deep", true},
        {u"C:\\", u"C:\\Notes", true},
        {u"C:\\Notes", u"C:\\NotesOld", false},
        {u"C:\\Notes", u"C:\\Note", false},
        {u"C:\\Notes", u"D:\\Notes\\Backup", false},
        {u"C:\\Notes\\Backup", u"C:\\Notes", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_within(c.dir, c.path), c.within)
            << utf8_of_utf16(c.dir) << " / " << utf8_of_utf16(c.path);
}

// Real directories under the temporary directory, named as a schedule names them: relative to
// the current directory, in another case, through "..", by a pattern or a file.
TEST(CyclicCopy, ATreeCopyIntoItsOwnSourceIsTold) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::u16string top = std::u16string(u16(temp, wcslen(temp))) + u"cyclic-copy-test";
    // Parents come first, as CreateDirectoryW makes just the last level of a path. GetTempPathW
    // ends its path with a backslash, so top needed none before its name.
    for (const char16_t* dir : {u"", u"\\Notes", u"\\Notes\\Old", u"\\Other"})
        CreateDirectoryW(wide(top + dir), nullptr);
    const std::u16string file = top + u"\\Notes\\a.txt";
    HANDLE h = CreateFileW(wide(file), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(top)));
    struct Case {
        const char *source, *target; // target "": none named
        bool cyclic;
    };
    // A pattern or a file counts by the directory it lies in, and the target need not exist:
    // Notes\Backup is never created. Without a target the copy goes to the current directory, top,
    // which is within "." but not within Notes.
    const Case cases[] = {
        {"Notes", "Notes\\Backup", true},
        {"NOTES", "notes\\old\\new", true},
        {"Notes", "Other\\..\\Notes\\Backup", true},
        {"Notes\\*.txt", "Notes\\Backup", true},
        {"Notes\\a.txt", "Notes\\Backup", true},
        {"Notes", "Notes", true},
        {".", "", true},
        {"Notes", "", false},
        {"Notes", "Other\\Notes", false},
        {"Notes", "NotesBackup", false},
        {"Notes\\Old", "Notes\\Backup", false},
    };
    for (const Case& c : cases) {
        TreeCommand tree;
        tree.source = c.source;
        if (*c.target) tree.target = c.target;
        EXPECT_EQ(copies_into_itself(tree), c.cyclic) << c.source << " -> " << c.target;
    }
    // Windows does not remove a directory that is a process's current one, so this comes before
    // the removal, which then goes from the children up because RemoveDirectoryW takes empty
    // directories alone.
    SetCurrentDirectoryW(before);
    DeleteFileW(wide(file));
    for (const char16_t* dir : {u"\\Notes\\Old", u"\\Notes", u"\\Other", u""})
        RemoveDirectoryW(wide(top + dir));
}

} // namespace
} // namespace marloven
