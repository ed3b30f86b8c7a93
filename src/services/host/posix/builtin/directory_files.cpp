// Reading a directory's matching files in name order with bounded memory.
#include "services/host/posix/builtin/directory_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/host/posix/builtin/name_pattern.h"
#include "services/host/posix/drives.h"

namespace marloven {

namespace {
// Whether a directory entry is of a type (S_IFREG, S_IFDIR), links followed: from the entry's
// own type where it gives one, else from the file's status.
bool entry_of_type(const std::string& dir, const dirent& e, mode_t type) {
#if defined(DT_REG) && defined(DTTOIF)
    if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN)
        return static_cast<mode_t>(DTTOIF(e.d_type)) == type;
#endif
    struct stat st;
    return ::stat(join_path(dir, e.d_name).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

bool regular(const std::string& dir, const dirent& e) {
    return entry_of_type(dir, e, S_IFREG);
}

bool directory(const std::string& dir, const dirent& e) {
    return entry_of_type(dir, e, S_IFDIR);
}
} // namespace

Subdirectories subdirectories_of(const std::string& dir, std::size_t names) {
    Subdirectories found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || !directory(dir, *e)) continue;
        ++found.count;
        std::vector<std::string>& first = found.first;
        const auto at = std::lower_bound(first.begin(), first.end(), name);
        if (static_cast<std::size_t>(at - first.begin()) >= names) continue;
        first.insert(at, std::string(name));
        if (first.size() > names) first.pop_back();
    }
    ::closedir(d);
    return found;
}

bool holds_nothing(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool nothing = true;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        nothing = false;
        break;
    }
    nothing = nothing && errno == 0;
    ::closedir(d);
    return nothing;
}

template <class Wanted, class Take> void DirectoryFiles::each_file(Wanted wanted, Take take) {
    DIR* d = ::opendir(dir_.c_str());
    if (!d) {
        error_ = errno;
        return;
    }
    // A listing that fails midway is no listing: its error is kept for the command to report.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != ".." && wanted(name) &&
            (pattern_.empty() || matches_pattern(pattern_, name)) &&
            (directories_ ? directory(dir_, *e) : regular(dir_, *e)))
            take(name);
        errno = 0;
    }
    if (errno != 0) error_ = errno;
    ::closedir(d);
}

void NameChunk::push_back(std::string_view name) {
    at_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    bytes_.append(name);
    bytes_.push_back('\0');
}

// A heap of the smallest names read so far, the greatest on top, in a buffer of fixed size: a
// name that makes way for a smaller one stays in the buffer until it is full, and then the
// names held are moved together. Whatever is left out sets a ceiling: a name above it may
// not be taken, so that the chunk is always all the names from its first one up.
bool DirectoryFiles::next(NameChunk& names) {
    names.clear();
    if (done_) return false;
    std::string& bytes = names.bytes_;
    std::vector<std::uint32_t>& at = names.at_;
    const std::size_t buffer = chunk_bytes_ / 4 * 3;
    const std::size_t most_bytes = buffer - buffer / 12; // the rest is room for names dropped
    const std::size_t most_files = std::min(chunk_files_, chunk_bytes_ / 4 / sizeof at[0]);
    bytes.reserve(buffer);
    at.reserve(most_files);
    std::size_t held = 0; // bytes of the names in the heap
    bool left_out = false;
    std::string ceiling; // the smallest name left out
    auto name_at = [&](std::uint32_t i) { return std::string_view(bytes.data() + i); };
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        return std::strcmp(bytes.data() + a, bytes.data() + b) < 0;
    };
    auto fits = [&](std::string_view name) {
        return at.empty() || (at.size() < most_files && held + name.size() + 1 <= most_bytes);
    };
    auto leave_out = [&](std::string_view name) {
        if (!left_out || name < ceiling) ceiling = name;
        left_out = true;
    };
    auto move_together = [&] {
        std::sort(at.begin(), at.end());
        std::size_t to = 0;
        for (std::uint32_t& i : at) {
            const std::size_t size = std::strlen(bytes.data() + i) + 1;
            std::memmove(&bytes[to], &bytes[i], size);
            i = static_cast<std::uint32_t>(to);
            to += size;
        }
        bytes.resize(to);
        std::make_heap(at.begin(), at.end(), before);
    };
    each_file(
        [&](std::string_view name) {
            return (!started_ || name > last_) && (!left_out || name < ceiling);
        },
        [&](std::string_view name) {
            // Greater names make way for it until it fits; or, when it is the greatest, it.
            while (!fits(name)) {
                if (name > name_at(at.front())) {
                    leave_out(name);
                    return;
                }
                std::pop_heap(at.begin(), at.end(), before);
                const std::string_view dropped = name_at(at.back());
                held -= dropped.size() + 1;
                leave_out(dropped);
                at.pop_back();
            }
            if (bytes.size() + name.size() + 1 > buffer) move_together();
            at.push_back(static_cast<std::uint32_t>(bytes.size()));
            bytes.append(name);
            bytes.push_back('\0');
            held += name.size() + 1;
            std::push_heap(at.begin(), at.end(), before);
        });
    std::sort_heap(at.begin(), at.end(), before);
    if (error_ != 0) { // not all the names: none of them
        names.clear();
        done_ = true;
        return false;
    }
    done_ = !left_out;
    if (!at.empty()) {
        last_ = name_at(at.back());
        started_ = true;
    }
    return !at.empty();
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
