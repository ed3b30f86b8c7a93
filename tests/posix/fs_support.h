// Small helpers for the tests on real directories: a file's status, every path below a
// directory, and a drive table for a tree.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "services/host/posix/drives.h"
#include "support/temp_dir.h"

namespace marloven::testing {

inline struct stat stat_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Whether the copy command may write new targets in dir to unnamed files: the file system
// makes them, and /proc/self/fd gives them their names.
inline bool makes_unnamed_files(const fs::path& dir) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return ::access("/proc/self/fd", X_OK) == 0;
#else
    (void)dir;
    return false;
#endif
}

// Every path below top, relative to it (directories too).
inline std::set<std::string> all_paths(const fs::path& top) {
    std::set<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(top))
        paths.insert(fs::relative(e.path(), top).string());
    return paths;
}

// A drive table as the program would build it with these variables and working directory.
inline DriveTable drives_for(const fs::path& cwd, std::map<std::string, std::string> env = {}) {
    return DriveTable::from_environment(
        [env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        cwd.string());
}

} // namespace marloven::testing
