#include "services/host/posix/drives.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "services/host/common/utf8_name.h"

namespace marloven {

namespace {
// An absolute directory without trailing slashes (the root stays "/"), symbolic links
// resolved where it exists, so that prefixes compare with getcwd's answer.
std::string normal_root(const std::string& path) {
    // A relative or empty value gives an empty root, which removes the drive, even C with its
    // default.
    if (path.empty() || path[0] != '/') return {};
    char real[PATH_MAX];
    // A path that realpath cannot resolve is kept as given, so the drive exists and resolve can
    // answer kDiskNotReady for it.
    std::string p = realpath(path.c_str(), real) ? std::string(real) : path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}
} // namespace

bool is_directory(const std::string& host_path) {
    struct stat st;
    return stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_path(const std::string& dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size()); // one allocation for the whole
    p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

std::string parent_directory(const std::string& host_path) {
    std::size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string base_name(const std::string& host_path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    return host_path.substr(host_path.find_last_of('/') + 1);
}

Result<std::string> DriveTable::match_one(const std::string& dir, std::string_view name,
                                          const struct stat* dir_now, struct stat& st) const {
    st.st_mode = 0;
    // A directory the listing holds answers first: a name not there (a new target, say)
    // then needs no look of its own, nor the name as it is asked when the listing knows the
    // only entry of its folded form by another case. Any other is looked up as it is first.
    const bool held = listing_->holds(dir);
    CaseListing::Match known;
    if (held) {
        known = listing_->match(dir, name, dir_now);
        if (known.kind == CaseListing::Match::none) return std::string();
    }
    const bool other_case_only =
        known.kind == CaseListing::Match::found && known.only && known.name != name;
    if (!other_case_only) {
        if (lstat(join_path(dir, name).c_str(), &st) == 0) return std::string(name);
        st.st_mode = 0;
    }
    if (!held) {
        known = listing_->match(dir, name, dir_now);
        if (known.kind == CaseListing::Match::none) return std::string();
    }
    // A name the listing gives is used only while it is there; one gone since (another
    // program's change within the grain of the directory's clock) makes the directory read.
    if (known.kind == CaseListing::Match::found) {
        if (known.name != name) { // else the look above found it gone
            if (lstat(join_path(dir, known.name).c_str(), &st) == 0) return std::move(known.name);
            st.st_mode = 0;
        }
        listing_->forget(dir);
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return std::string();
    std::vector<std::string> found;
    bool as_asked = false; // the name as it is asked is there: it wins
    // A listing that fails midway tells nothing of the names it did not reach.
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name == name) {
            as_asked = true;
            break;
        }
        if (same_name_ignoring_case(e->d_name, name)) found.emplace_back(e->d_name);
        errno = 0;
    }
    const int err = as_asked ? 0 : errno;
    closedir(d);
    if (as_asked) return std::string(name);
    if (err != 0) return Failure::error(kDeviceIOError, err, dir);
    if (found.empty()) return std::string();
    return *std::min_element(found.begin(), found.end());
}

Result<std::string> DriveTable::match_entry(const std::string& dir, std::string_view name) const {
    struct stat st;
    return match_entry(dir, name, nullptr, st);
}

Result<std::string> DriveTable::match_entry(const std::string& dir, std::string_view name,
                                            const struct stat* dir_now, struct stat& st) const {
    Result<std::string> found = match_one(dir, name, dir_now, st);
    if (found.ok() && found.value().empty() && !is_utf8(name))
        found = match_one(dir, utf8_name(name), dir_now, st);
    return found;
}

DriveTable DriveTable::from_environment(const Lookup& env, const std::string& working_dir) {
    DriveTable t;
    t.roots_[2].assign(1, '/'); // drive C
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char name[] = "MARLOVEN_DRIVE_?";
        name[sizeof name - 2] = letter;
        if (auto value = env(name)) t.roots_[letter - 'A'] = normal_root(*value);
    }
    if (working_dir.empty() || working_dir[0] != '/') return t;
    std::size_t best = 0;
    for (int i = 0; i < kDriveCount; ++i) {
        const std::string& r = t.roots_[i];
        if (r.empty()) continue;
        bool prefix = r == "/" || working_dir == r ||
                      (working_dir.compare(0, r.size(), r) == 0 && working_dir[r.size()] == '/');
        if (prefix && (t.current_ == 0 || r.size() > best)) {
            best = r.size();
            t.current_ = static_cast<char>('A' + i);
        }
    }
    if (t.current_) {
        std::string below = working_dir.substr(t.root(t.current_) == "/" ? 1 : best);
        while (!below.empty() && below[0] == '/')
            below.erase(0, 1);
        const std::size_t at = static_cast<std::size_t>(t.current_ - 'A');
        t.dirs_[at] = below;
        append_components(below, t.dir_parts_[at]);
        std::string host = t.root(t.current_);
        for (const std::string& part : t.dir_parts_[at])
            host = join_path(host, part);
        t.dir_hosts_[at] = std::move(host);
    }
    return t;
}

Result<> DriveTable::select(char letter) {
    if (!exists(letter)) return Failure::error(kDeviceUnavailable, 0, std::string(1, letter) + ":");
    current_ = static_cast<char>('A' + index(letter));
    return {};
}

std::string DriveTable::current_directory_text() const {
    if (!current_) return {};
    std::string text(1, current_);
    text += ":\\";
    for (char c : directory(current_))
        text += c == '/' ? '\\' : c;
    return text;
}

std::string DriveTable::current_host_directory() const {
    if (!current_) return {};
    const std::string& dir = directory(current_);
    return dir.empty() ? root(current_) : join_path(root(current_), dir);
}

Result<DriveTable::Resolved> DriveTable::resolve(std::string_view dos_path) const {
    Resolved r;
    char drive = current_;
    if (std::size_t prefix = drive_prefix_length(dos_path)) {
        drive = static_cast<char>('A' + index(dos_path[0]));
        dos_path.remove_prefix(prefix);
    }
    if (!drive || !exists(drive)) return Failure::error(kDeviceUnavailable);
    const std::string& base = root(drive);
    const bool relative = dos_path.empty() || !is_separator(dos_path[0]);
    r.names_directory = !dos_path.empty() && is_separator(dos_path.back());

    // Match every component on the disk; a missing directory on the way stops the walk. The
    // parts of the current directory still on the path are mostly the host's own names:
    // when the path they make is there as it is, each of them would match itself, and the
    // walk starts below them. The status of each directory on the way, as the walk found it,
    // is what the listing of its names is checked against.
    std::vector<std::string> parts;
    std::string path = base;
    std::size_t i = 0;
    struct stat dir_st {};    // of path, where the walk has it (not through a link)
    bool below_found = false; // a directory below the root was found: the root is there
    const std::size_t at = static_cast<std::size_t>(index(drive));
    // A relative path without ".." keeps all of the current directory: its parts need not be
    // split and joined again for each path.
    const bool keeps_current =
        relative && !dir_parts_[at].empty() && dos_path.find("..") == std::string_view::npos;
    if (keeps_current && lstat(dir_hosts_[at].c_str(), &dir_st) == 0) {
        append_components(dos_path, parts);
        path = dir_hosts_[at];
        below_found = true;
    } else {
        dir_st.st_mode = 0;
        if (relative) parts = dir_parts_[at];
        const std::vector<std::string> current = parts;
        append_components(dos_path, parts);
        std::size_t shared = 0;
        while (shared < current.size() && shared < parts.size() && parts[shared] == current[shared])
            ++shared;
        if (shared > 0 && !(keeps_current && shared == current.size())) { // not looked at yet
            std::string below = base;
            for (std::size_t k = 0; k < shared; ++k)
                below = join_path(below, parts[k]);
            if (lstat(below.c_str(), &dir_st) == 0) {
                path = std::move(below);
                i = shared;
                below_found = true;
            } else {
                dir_st.st_mode = 0;
            }
        }
    }
    // The drive's root is known to be there once anything below it is found.
    auto root_missing = [&] { return i == 0 && !below_found && !is_directory(base); };
    if (parts.empty() && root_missing()) return Failure::error(kDiskNotReady, 0, base);
    for (; i < parts.size(); ++i) {
        struct stat entry;
        Result<std::string> matched =
            match_entry(path, parts[i], S_ISDIR(dir_st.st_mode) ? &dir_st : nullptr, entry);
        if ((!matched.ok() || matched.value().empty()) && root_missing())
            return Failure::error(kDiskNotReady, 0, base);
        if (!matched.ok()) return matched.failure();
        const std::string& found = matched.value();
        bool last = i + 1 == parts.size();
        if (last) r.dir_seen = dir_st;
        if (found.empty()) {
            // The name a file or directory made here would take.
            r.host_path = join_path(path, utf8_name(parts[i]));
            if (!last) return Failure::error(kPathNotFound, ENOENT, std::move(r.host_path));
            return r;
        }
        path = join_path(path, found);
        dir_st = entry;
    }
    r.host_path = path;
    r.last_exists = true;
    r.seen = dir_st;
    return r;
}

bool DriveTable::Resolved::status(struct stat& st) const {
    if (seen.st_mode != 0 && !S_ISLNK(seen.st_mode)) {
        st = seen;
        return true;
    }
    return ::stat(host_path.c_str(), &st) == 0;
}

bool DriveTable::Resolved::is_directory() const {
    struct stat st;
    return status(st) && S_ISDIR(st.st_mode);
}

} // namespace marloven
