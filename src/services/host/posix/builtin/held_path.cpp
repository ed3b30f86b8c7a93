// Opening directories part by part and following links by the kernel's rule.
#include "services/host/posix/builtin/held_path.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/drives.h"

namespace marloven {

namespace {

constexpr int kMostLinks = 40; // as the kernel allows on one path
constexpr uid_t kNobody = static_cast<uid_t>(-1);

// A directory is only passed through or written into: search permission is all it needs.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Opens the directory at path (relative to the directory open as at, or absolute) in one call
// when no part of it is a link: the kernel refuses every link on the way, so that what it
// opens is the directory a walk part by part that met no link would reach. -1 where the path
// has a link or a part that does not open, and where the kernel lacks the call: the walk part
// by part then finds out which.
int open_without_links(int at, const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    static std::atomic<bool> lacking{false};
    if (lacking.load(std::memory_order_relaxed)) return -1;
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kDirectoryFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
    // An older kernel, an emulator or a filter of system calls: not asked again.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG))
        lacking.store(true, std::memory_order_relaxed);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)at;
    (void)path;
    return -1;
#endif
}

// The parts of a path, in order.
void push_parts(std::string_view path, std::deque<std::string>& parts, bool at_front) {
    std::deque<std::string> found;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) found.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (at_front)
        parts.insert(parts.begin(), found.begin(), found.end());
    else
        parts.insert(parts.end(), found.begin(), found.end());
}

std::string parent_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// Where the link name (its status: link) in the directory open as dir leads, when this user
// may follow it: by the kernel's rule, and once another user's link was followed (other) only
// a link of that user's or the runner's. other becomes the owner of another user's link.
Result<std::string> followable_link(int dir, const std::string& name, const struct stat& link,
                                    uid_t& other, const std::string& refusal,
                                    const std::string& doing) {
    struct stat here;
    if (::fstat(dir, &here) != 0) return copy_failed(errno, doing);
    const bool mine = link.st_uid == ::geteuid();
    if (!may_follow_link(link, here) || (other != kNobody && !mine && link.st_uid != other))
        return copy_refused(refusal);
    if (!mine) other = link.st_uid;
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(dir, name.c_str(), to.data(), to.size());
    if (n < 0) return copy_failed(errno, doing);
    if (n == 0 || static_cast<std::size_t>(n) == to.size()) return copy_failed(ENAMETOOLONG, doing);
    to.resize(static_cast<std::size_t>(n));
    return to;
}

// Another user's link (its owner: other) may lead only into that user's own directory: it
// gives the copy no place that user could not write to.
Result<> inside_own_directory(int dir, uid_t other, const std::string& refusal,
                              const std::string& doing) {
    if (other == kNobody) return {};
    struct stat here;
    if (::fstat(dir, &here) != 0) return copy_failed(errno, doing);
    if (here.st_uid == other) return {};
    return copy_refused(refusal);
}

// A walk from the root: the directory reached so far, its path, and the links passed. Given
// passed, it keeps there the directories it reached, each with the number of the path's parts
// that led to it, as long as no link was followed: a later walk whose path begins with the same
// parts goes on from the last of them that it shares.
class Walk {
  public:
    explicit Walk(std::vector<PassedDir>* passed = nullptr) : passed_(passed) {}

    Result<> start() {
        Fd root(::open("/", kDirectoryFlags));
        if (!root) return copy_failed(errno, "opening the root directory");
        dir_ = std::make_shared<const Fd>(std::move(root));
        path_ = "/";
        pass();
        return {};
    }

    // Goes on from a directory an earlier walk reached by the first parts parts of path, with
    // no link.
    void resume(HeldDir dir, std::string path, std::size_t parts) {
        dir_ = std::move(dir);
        path_ = std::move(path);
        parts_ = parts;
    }

    // Steps into each part in turn, from the root when the walk has not started; a link among
    // them is read and its parts take its place. All but the last part are first tried in one
    // step that follows no link (most paths have none): the directory they lead to is then the
    // one kept of them.
    Result<> through(std::deque<std::string> parts, const char* what) {
        if (!leap(parts) && !dir_)
            if (Result<> started = start(); !started.ok()) return started;
        while (!parts.empty()) {
            std::string part = std::move(parts.front());
            parts.pop_front();
            ++parts_;
            if (part == ".") {
                pass();
                continue;
            }
            if (part == "..") {
                if (Result<> up = enter(".."); !up.ok()) return up;
                path_ = parent_of(path_);
                pass();
                continue;
            }
            // Most parts are plain directories: opened without following a link, such a part
            // is the directory itself. Only a part that does not open so is looked at.
            if (Fd next(::openat(dir_->get(), part.c_str(), kDirectoryFlags)); next) {
                dir_ = std::make_shared<const Fd>(std::move(next));
                path_ = joined(part);
                pass();
                continue;
            }
            struct stat st;
            if (::fstatat(dir_->get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return copy_failed(errno, std::string("looking up ") + what + " " + joined(part));
            if (S_ISLNK(st.st_mode)) {
                Result<std::string> to = read_link(part, st, what);
                if (!to.ok()) return to.failure();
                push_parts(to.value(), parts, true);
                if (to.value()[0] == '/')
                    if (Result<> again = start(); !again.ok()) return again;
                continue;
            }
            if (!S_ISDIR(st.st_mode))
                return copy_failed(ENOTDIR, std::string("looking up ") + what + " " + joined(part));
            if (Result<> in = enter(part, &st); !in.ok()) return in;
            path_ = joined(part);
            pass();
        }
        return {};
    }

    // The link part in the directory reached, when the rule lets this user follow it: where
    // it leads.
    Result<std::string> read_link(const std::string& part, const struct stat& link,
                                  const char* what) {
        if (++links_ > kMostLinks) return copy_failed(ELOOP, std::string("following ") + what);
        const bool first_other = other_ == kNobody;
        Result<std::string> to =
            followable_link(dir_->get(), part, link, other_,
                            std::string(what) + " goes through another user's link " + joined(part),
                            std::string("following ") + what);
        if (to.ok() && first_other && other_ != kNobody) other_link_ = joined(part);
        return to;
    }

    Result<> check_end(const char* what) const {
        return inside_own_directory(dir_->get(), other_,
                                    std::string(what) + " goes through another user's link " +
                                        other_link_,
                                    "looking up " + path_);
    }

    HeldDir take() { return std::move(dir_); }
    bool followed_link() const { return links_ > 0; }
    std::string joined(std::string_view part) const { return join_path(path_, part); }

  private:
    // All parts but the last at once, none of them "." or "..".
    bool leap(std::deque<std::string>& parts) {
        if (parts.size() < 2 || links_ > 0) return false;
        std::string rest = dir_ ? std::string() : std::string("/");
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] == "." || parts[i] == "..") return false;
            if (i > 0) rest += '/';
            rest += parts[i];
        }
        Fd reached(open_without_links(dir_ ? dir_->get() : AT_FDCWD, rest));
        if (!reached) return false;
        path_ = dir_ ? joined(rest) : rest;
        dir_ = std::make_shared<const Fd>(std::move(reached));
        parts_ += parts.size() - 1;
        parts.erase(parts.begin(), parts.end() - 1);
        pass();
        return true;
    }

    // Opens part of the directory reached; seen: its status as looked up, which the opened
    // directory must still have (a part swapped in between is refused, not followed).
    Result<> enter(const std::string& part, const struct stat* seen = nullptr) {
        Fd next(::openat(dir_->get(), part.c_str(), kDirectoryFlags));
        if (!next) return copy_failed(errno, "opening " + joined(part));
        if (seen) {
            struct stat now;
            if (::fstat(next.get(), &now) != 0)
                return copy_failed(errno, "opening " + joined(part));
            if (!same_file(now, *seen)) return copy_refused(joined(part) + " changed meanwhile");
        }
        dir_ = std::make_shared<const Fd>(std::move(next));
        return {};
    }

    // One more directory reached: kept while the walk has followed no link.
    void pass() {
        if (passed_ && links_ == 0) passed_->push_back({parts_, dir_});
    }

    std::vector<PassedDir>* passed_;
    HeldDir dir_;
    std::string path_;
    std::size_t parts_ = 0; // of the path walked, those that led to dir_ (no link on the way)
    int links_ = 0;
    uid_t other_ = kNobody; // the owner of another user's link passed, if any
    std::string other_link_;
};

} // namespace

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string HeldName::path() const {
    return join_path(dir_path, name);
}

bool may_follow_link(const struct stat& link, const struct stat& dir) {
    return link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

Result<HeldDir> open_held_directory(const std::string& path) {
    HeldDirectories dirs;
    return dirs.open(path);
}

// The walk goes on from the last directory the walk before reached by the same first parts,
// with no link on the way; the rest of its parts are walked and checked as ever.
Result<HeldDir> HeldDirectories::open(const std::string& path) {
    auto found = held_.find(path);
    if (found != held_.end()) return found->second;
    if (kept_) {
        const struct stat* seen = nullptr;
        for (const auto& [at, st] : seen_)
            if (at == path) seen = &st;
        if (HeldDir dir = kept_->find(path, seen)) {
            held_.emplace(path, dir);
            return dir;
        }
    }
    std::deque<std::string> parts;
    push_parts(path, parts, false);
    std::size_t same = 0;
    while (same < parts.size() && same < passed_parts_.size() && parts[same] == passed_parts_[same])
        ++same;
    std::vector<PassedDir> passed = passed_;
    while (!passed.empty() && passed.back().parts > same)
        passed.pop_back();
    passed_parts_.assign(parts.begin(), parts.end());
    Walk walk(&passed);
    if (!passed.empty()) {
        const std::size_t from = passed.back().parts;
        std::string at = "/";
        for (std::size_t i = 0; i < from; ++i)
            at = join_path(at, parts[i]);
        walk.resume(passed.back().dir, at, from);
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(from));
    }
    Result<> walked = walk.through(std::move(parts), "the directory");
    passed_ = std::move(passed);
    if (!walked.ok()) return walked.failure();
    if (Result<> ends = walk.check_end("the directory"); !ends.ok()) return ends.failure();
    const bool linked = walk.followed_link();
    HeldDir dir = walk.take();
    held_.emplace(path, dir);
    if (kept_ && !linked) kept_->keep(path, dir);
    return dir;
}

// Opened once, and kept with the directory when that is kept from job to job.
int HeldDirectories::readable(const HeldDir& dir) {
    Fd* slot = kept_ ? kept_->readable_slot(dir) : nullptr;
    if (!slot) slot = &readable_[dir.get()];
    if (!*slot) slot->reset(::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return slot->get();
}

void HeldDirectories::seen(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) seen_.emplace_back(path, st);
}

HeldDir KeptDirectories::find(const std::string& path, const struct stat* seen) {
    for (Kept& k : kept_) {
        if (k.path != path) continue;
        struct stat now;
        if (!seen && ::lstat(path.c_str(), &now) == 0) seen = &now;
        if (seen && S_ISDIR(seen->st_mode) && seen->st_dev == k.dev && seen->st_ino == k.ino) {
            k.used = ++clock_;
            return k.dir;
        }
        return nullptr;
    }
    return nullptr;
}

void KeptDirectories::keep(const std::string& path, const HeldDir& dir) {
    struct stat st;
    if (::fstat(dir->get(), &st) != 0) return;
    Kept* into = nullptr;
    for (Kept& k : kept_)
        if (k.path == path) into = &k;
    if (!into && kept_.size() < kMost) into = &kept_.emplace_back();
    if (!into)
        into = &*std::min_element(kept_.begin(), kept_.end(),
                                  [](const Kept& a, const Kept& b) { return a.used < b.used; });
    *into = Kept{path, dir, st.st_dev, st.st_ino, Fd(), ++clock_};
}

Fd* KeptDirectories::readable_slot(const HeldDir& dir) {
    for (Kept& k : kept_)
        if (k.dir == dir) return &k.readable;
    return nullptr;
}

bool HeldDirectories::once_for(const HeldDir& dir, bool (*check)(int fd)) {
    auto found = checked_.find(dir.get());
    if (found != checked_.end()) return found->second;
    const bool answer = check(dir->get());
    // Kept only while the directory is held here, so that its address names no other.
    bool held = false;
    for (const auto& entry : held_)
        held = held || entry.second == dir;
    if (held) checked_.emplace(dir.get(), answer);
    return answer;
}

Result<HeldName> hold_name(const std::string& path, HeldDirectories& dirs, const char* what) {
    HeldName held;
    std::string dir = parent_of(path), name = base_name(path);
    uid_t other = kNobody; // the owner of another user's link followed, if any
    for (int links = 0;; ++links) {
        Result<HeldDir> opened = dirs.open(dir);
        if (!opened.ok()) return opened.failure();
        held.dir = opened.value();
        // The texts of a refusal are made only where a link was followed: most names have none.
        auto refusal = [what] { return std::string(what) + " is another user's link"; };
        if (other != kNobody) {
            if (Result<> inside = inside_own_directory(held.dir->get(), other, refusal(),
                                                       std::string("looking up ") + what);
                !inside.ok())
                return inside.failure();
        }
        held.dir_path = dir;
        held.name = name;
        held.through_link = links > 0;
        struct stat st;
        if (::fstatat(held.dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return copy_failed(errno, std::string("looking up ") + what);
            return held;
        }
        if (!S_ISLNK(st.st_mode)) {
            held.exists = true;
            held.st = st;
            return held;
        }
        if (links >= kMostLinks) return copy_failed(ELOOP, std::string("following ") + what);
        Result<std::string> to = followable_link(held.dir->get(), name, st, other, refusal(),
                                                 std::string("following ") + what + "'s link");
        if (!to.ok()) return to.failure();
        const std::string& target = to.value();
        std::string next = target[0] == '/' ? std::string(target) : join_path(dir, target);
        dir = parent_of(next);
        name = base_name(next);
    }
}

Result<HeldName> hold_new_name(const std::string& path, HeldDirectories& dirs) {
    HeldName held;
    held.dir_path = parent_of(path);
    Result<HeldDir> opened = dirs.open(held.dir_path);
    if (!opened.ok()) return opened.failure();
    held.dir = opened.value();
    held.name = base_name(path);
    held.unlooked = true;
    return held;
}

} // namespace marloven
