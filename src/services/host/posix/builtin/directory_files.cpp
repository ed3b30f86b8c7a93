// Reading a directory's matching files in name order with bounded memory.
#include "services/host/posix/builtin/directory_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "services/host/common/name_pattern.h"
#include "services/host/posix/drives.h"

namespace marloven {

namespace {
bool regular(const std::string& dir, const dirent& e) {
#ifdef DT_REG
    if (e.d_type == DT_REG) return true;
    if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
#endif
    struct stat st;
    return ::stat(join_path(dir, e.d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

template <class Wanted, class Take> void DirectoryFiles::each_file(Wanted wanted, Take take) {
    DIR* d = ::opendir(dir_.c_str());
    if (!d) {
        error_ = errno;
        return;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || !wanted(name)) continue;
        if (!pattern_.empty() && !matches_pattern(pattern_, name)) continue;
        if (regular(dir_, *e)) take(name);
    }
    ::closedir(d);
}

bool DirectoryFiles::next(std::vector<std::string>& names) {
    names.clear(); // a heap while the directory is read, the greatest name first
    if (done_) return false;
    each_file(
        [&](std::string_view name) {
            return (!started_ || name > last_) && (names.size() < chunk_ || name < names.front());
        },
        [&](std::string_view name) {
            if (names.size() == chunk_) {
                std::pop_heap(names.begin(), names.end());
                names.back() = name;
            } else {
                names.emplace_back(name);
            }
            std::push_heap(names.begin(), names.end());
        });
    std::sort_heap(names.begin(), names.end());
    done_ = names.size() < chunk_;
    if (!names.empty()) {
        last_ = names.back();
        started_ = true;
    }
    return !names.empty();
}

std::string DirectoryFiles::first_before(std::string_view limit,
                                         const std::function<bool(std::string_view)>& wanted) {
    std::string first;
    bool found = false;
    each_file(
        [&](std::string_view name) {
            return name < limit && (!found || name < first) && wanted(name);
        },
        [&](std::string_view name) {
            first = name;
            found = true;
        });
    return first;
}

} // namespace marloven
