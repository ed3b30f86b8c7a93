// Small helpers for the interpreter tests: a temporary directory tree that removes itself,
// file contents in and out, the entries of a directory, and a drive table for a tree.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "services/host/posix/drives.h"

namespace marloven::test {

namespace fs = std::filesystem;

class TempTree {
  public:
    explicit TempTree(const fs::path& base = fs::temp_directory_path()) {
        std::string tmpl = (base / "marloven-interp-XXXXXX").string();
        if (mkdtemp(tmpl.data())) top_ = fs::canonical(tmpl);
    }
    bool made() const { return !top_.empty(); }
    ~TempTree() {
        std::error_code ec;
        if (made()) fs::remove_all(top_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& top() const { return top_; }
    fs::path operator/(const fs::path& p) const { return top_ / p; }

  private:
    fs::path top_;
};

inline void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a directory (an empty set when it does not exist).
inline std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

inline struct stat stat_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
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

} // namespace marloven::test

namespace marloven::test {

// Every path below top, relative to it (directories too).
inline std::set<std::string> all_paths(const fs::path& top) {
    std::set<std::string> paths;
    for (auto& e : fs::recursive_directory_iterator(top))
        paths.insert(fs::relative(e.path(), top).string());
    return paths;
}

} // namespace marloven::test
