// The cyclic-copy check of a tree copy, on the paths as Windows resolves them.
#include "services/host/win32/cyclic_copy.h"

#include <windows.h>

#include <vector>

#include "services/host/win32/handle.h"
#include "services/host/win32/wide_text.h"

namespace marloven {

namespace {

// An ordinal comparison, so the result does not depend on the user's locale. Lengths are passed
// because the views need not end in a null.
bool same_names(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                                static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.data()),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A name the system cannot expand comes back as it was given, so callers get a path to compare
// even then.
std::u16string full_path(std::u16string_view name) {
    const std::u16string text(name);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n =
            GetFullPathNameW(wide(text), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return text;
        // On success the count leaves out the terminator; for a short buffer it is the size
        // needed, terminator included. So n below the buffer size means success, and otherwise n
        // is the size to retry with.
        if (n < buffer.size()) return std::u16string(u16(buffer.data(), n));
        buffer.resize(n);
    }
}

// The final path of an existing file or directory, in its plain "C:\..." form; empty when it
// cannot be told.
std::u16string final_path(const std::u16string& full) {
    // Access 0 is enough to ask for the path and avoids needing read rights.
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory at all.
    Handle file(CreateFileW(wide(full), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return {};
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n =
            GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buffer.size()) {
            std::u16string path(u16(buffer.data(), n));
            // Tested before the shorter prefix, which matches these paths too. Taking from index 7
            // keeps one backslash: "\\?\UNC\srv\pub" becomes "\srv\pub", and the one put in front
            // makes "\\srv\pub".
            if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) return u"\\" + path.substr(7);
            if (path.rfind(u"\\\\?\\", 0) == 0) return path.substr(4);
            return path;
        }
        buffer.resize(n);
    }
}

// Looks at the last component alone: "C:\a\*.txt" has a wildcard there, "C:\a" has none.
bool has_wildcard(std::u16string_view name) {
    const std::size_t last = name.find_last_of(u"\\/:");
    const std::u16string_view part =
        last == std::u16string_view::npos ? name : name.substr(last + 1);
    return part.find_first_of(u"*?") != std::u16string_view::npos;
}

// The parent of "C:\a" is "C:\", and "C:\" is its own parent; resolved_path ends its climb on
// that.
std::u16string parent_of(const std::u16string& full) {
    const std::size_t last = full.find_last_of(u'\\');
    if (last == std::u16string::npos) return full;
    // "C:\" keeps its backslash: it is the root, not the drive's current directory.
    return full.substr(0, last == 2 && full.size() > 1 && full[1] == u':' ? 3 : last);
}

} // namespace

// A shared prefix is not enough: with dir "C:\a", "C:\ab" fails because 'b' follows the prefix,
// while "C:\a\b" passes. Trailing separators are dropped first, except on a drive root, whose own
// backslash already marks the boundary.
bool path_within(std::u16string_view dir, std::u16string_view path) {
    while (dir.size() > 1 && (dir.back() == u'\\' || dir.back() == u'/') &&
           !(dir.size() == 3 && dir[1] == u':'))
        dir.remove_suffix(1);
    if (path.size() < dir.size() || !same_names(dir, path.substr(0, dir.size()))) return false;
    if (path.size() == dir.size() || dir.back() == u'\\') return true;
    return path[dir.size()] == u'\\' || path[dir.size()] == u'/';
}

std::u16string resolved_path(std::u16string_view name) {
    const std::u16string full = full_path(name);
    // The longest part that exists is resolved, and the rest kept as written.
    std::u16string existing = full;
    // Climbs one parent at a time until a part can be opened. If "C:\link" leads to "D:\data" and
    // "new" does not exist yet, "C:\link\new" becomes "D:\data\new".
    for (;;) {
        std::u16string final = final_path(existing);
        if (!final.empty()) {
            std::u16string rest = full.substr(existing.size());
            // After a climb to a root, the rest has no leading backslash, so one is added unless
            // the resolved root ends in one.
            if (!rest.empty() && rest.front() != u'\\' && final.back() != u'\\') final += u'\\';
            return final + rest;
        }
        const std::u16string up = parent_of(existing);
        if (up.size() >= existing.size()) return full;
        existing = up;
    }
}

bool copies_into_itself(const TreeCommand& tree) {
    std::u16string source = full_path(utf16_of_text(tree.source));
    const DWORD attributes = GetFileAttributesW(wide(source));
    // The wildcard needs its own test, since a pattern has no attributes to read. A source that
    // does not exist is taken as a directory.
    if (has_wildcard(source) ||
        (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)))
        source = parent_of(source);
    // Both sides are resolved, so a target that reaches the source through a junction is still
    // recognised.
    const std::u16string from = resolved_path(source);
    const std::u16string to = resolved_path(tree.target ? utf16_of_text(*tree.target) : u".");
    return path_within(from, to);
}

} // namespace marloven
