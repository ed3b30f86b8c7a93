// A fresh directory under the system's temporary directory (or another base), removed with
// its contents when the test is done, and files written and read in it. Its path is
// resolved (no symbolic link), so that it compares equal with what getcwd reports.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marloven::testing {

namespace fs = std::filesystem;

// Writes bytes to a file, making missing parent directories.
inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A file's bytes; empty when it cannot be read.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The names in a directory (an empty set when it does not exist).
inline std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

class TempDir {
  public:
    // base: where the directory is made. made() is false when it could not be (a base
    // that does not exist); the system's temporary directory must work.
    explicit TempDir(const fs::path& base = fs::temp_directory_path(), bool required = true) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100 && top_.empty(); ++attempt) {
            fs::path candidate = base / ("marloven-test-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec))
                top_ = fs::canonical(candidate);
            else if (ec && ec != std::errc::file_exists)
                break;
        }
        if (top_.empty() && required)
            throw std::runtime_error("cannot make a temporary directory in " + base.string());
        path_ = top_.string();
    }
    ~TempDir() {
        std::error_code ec;
        if (made()) fs::remove_all(top_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool made() const { return !top_.empty(); }
    const fs::path& top() const { return top_; }
    const std::string& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return top_ / p; }

    // path() + "/" + relative, as text; write_file makes missing parent directories.
    std::string at(std::string_view relative) const { return path_ + "/" + std::string(relative); }
    std::string write_file(std::string_view relative, std::string_view bytes) const {
        std::string p = at(relative);
        testing::write_file(p, bytes);
        return p;
    }
    std::string make_dir(std::string_view relative) const {
        std::string p = at(relative);
        fs::create_directories(p);
        return p;
    }

  private:
    fs::path top_;
    std::string path_;
};

} // namespace marloven::testing
