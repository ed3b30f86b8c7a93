// The filter and the map of case-folded names, and the listing of the directories read last.
#include "services/host/posix/case_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "services/host/common/utf8_name.h"

namespace marloven {

namespace {

// Near the fewest wrong "maybe"s for 100,000 names in 2 Mi bits; a name that is not there
// is mostly told by its first two probes.
constexpr int kProbes = 14;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Two independent hashes of the name's characters with letter case folded, by the rule
// that same_name_ignoring_case compares them with; the probes are their combinations.
void hashes(std::string_view name, std::uint64_t& h1, std::uint64_t& h2) {
    h1 = 0xcbf29ce484222325u;
    h2 = 0x9e3779b97f4a7c15u;
    for (std::size_t at = 0; at < name.size();) {
        const std::uint64_t c = next_folded_char(name, at);
        h1 = (h1 ^ c) * 0x100000001b3u;
        h2 = (h2 + c) * 0xff51afd7ed558ccdu;
        h2 ^= h2 >> 29;
    }
    h2 |= 1;
}

} // namespace

void FoldedNameFilter::clear() {
    std::fill(bits_.begin(), bits_.end(), 0);
    only_.clear();
    holds_only_ = false;
}

void FoldedNameFilter::insert(std::string_view name) {
    if (bits_.empty()) {
        if (!holds_only_) {
            only_ = name;
            holds_only_ = true;
            return;
        }
        mask_ = (std::uint64_t{1} << bits_log2_) - 1;
        bits_.assign(std::max<std::size_t>(std::size_t{1} << bits_log2_ >> 6, 1), 0);
        set_bits(only_);
        holds_only_ = false;
    }
    set_bits(name);
}

void FoldedNameFilter::set_bits(std::string_view name) {
    std::uint64_t h1, h2;
    hashes(name, h1, h2);
    for (int i = 0; i < kProbes; ++i) {
        const std::uint64_t bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask_;
        bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
}

bool FoldedNameFilter::may_hold(std::string_view name) const {
    if (bits_.empty()) return holds_only_ && same_name_ignoring_case(only_, name);
    std::uint64_t h1, h2;
    hashes(name, h1, h2);
    for (int i = 0; i < kProbes; ++i) {
        const std::uint64_t bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask_;
        if (!(bits_[bit >> 6] >> (bit & 63) & 1)) return false;
    }
    return true;
}

// The slot that holds name's folded form, or the free one where it would go.
std::size_t FoldedNames::slot_of(std::string_view name) const {
    std::uint64_t h1, h2;
    hashes(name, h1, h2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h1 & mask;; i = (i + 1) & mask)
        if (slots_[i] == 0 ||
            same_name_ignoring_case(names_.data() + (slots_[i] & ~kTwins) - 1, name))
            return i;
}

FoldedNames::Found FoldedNames::find(std::string_view name) const {
    if (slots_.empty()) return {};
    const std::uint32_t at = slots_[slot_of(name)];
    if (at == 0) return {};
    return {std::string_view(names_.data() + (at & ~kTwins) - 1), (at & kTwins) == 0};
}

std::size_t FoldedNames::bytes_with(std::string_view name) const {
    std::size_t sum = bytes();
    if (names_.size() + name.size() + 1 > names_.capacity()) // the old and the new block
        sum += std::max(2 * names_.capacity(), names_.size() + name.size() + 1);
    if (4 * (count_ + 1) > 3 * slots_.size())
        sum += std::max<std::size_t>(16, 2 * slots_.size()) * sizeof(slots_[0]);
    return sum;
}

void FoldedNames::insert(std::string_view name) {
    if (4 * (count_ + 1) > 3 * slots_.size()) { // at most three slots in four used
        std::vector<std::uint32_t> old(std::max<std::size_t>(16, 2 * slots_.size()), 0);
        old.swap(slots_);
        for (std::uint32_t at : old)
            if (at != 0) slots_[slot_of(names_.data() + (at & ~kTwins) - 1)] = at;
    }
    std::uint32_t& slot = slots_[slot_of(name)];
    if (slot != 0) {
        const std::string_view held(names_.data() + (slot & ~kTwins) - 1);
        if (held == name) return; // the same entry again (a copy that replaced it)
        slot |= kTwins;
        if (held < name) return;
    } else {
        ++count_;
    }
    slot = (slot & kTwins) | static_cast<std::uint32_t>(names_.size() + 1);
    names_.insert(names_.end(), name.begin(), name.end());
    names_.push_back('\0');
}

bool CaseListing::same(const Stamp& a, const Stamp& b) {
    return a.dev == b.dev && a.ino == b.ino && same_time(a.ctime, b.ctime) &&
           same_time(a.mtime, b.mtime);
}

bool CaseListing::stamp_of(const std::string& dir, Stamp& s, int dir_fd) {
    struct stat st;
    if ((dir_fd >= 0 ? ::fstat(dir_fd, &st) : ::stat(dir.c_str(), &st)) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    take_stamp(st, s);
    return true;
}

void CaseListing::take_stamp(const struct stat& st, Stamp& s) {
    s.dev = st.st_dev;
    s.ino = st.st_ino;
#ifdef __APPLE__
    s.ctime = st.st_ctimespec;
    s.mtime = st.st_mtimespec;
#else
    s.ctime = st.st_ctim;
    s.mtime = st.st_mtim;
#endif
}

std::size_t CaseListing::bytes() const {
    std::size_t sum = 0;
    for (const Known& k : dirs_)
        sum += k.names.bytes();
    return sum;
}

CaseListing::Known* CaseListing::known(const std::string& dir) {
    for (Known& k : dirs_)
        if (k.dir == dir) return &k;
    return nullptr;
}

CaseListing::Match CaseListing::match(const std::string& dir, std::string_view name,
                                      const struct stat* dir_now) {
    Stamp now;
    if (dir_now && S_ISDIR(dir_now->st_mode))
        take_stamp(*dir_now, now);
    else if (!stamp_of(dir, now))
        return {}; // nothing known: let the scan tell
    Known* k = known(dir);
    if (!k || !same(now, k->stamp)) k = &read(dir, now);
    k->used = ++clock_;
    if (k->dir.empty()) return {}; // it could not be read
    if (k->names_are == Known::short_of_some) {
        filter_all(*k);
        if (k->dir.empty()) return {};
    }
    if (k->filtered) return filter_.may_hold(name) ? Match{} : Match{Match::none, {}};
    // A name the lent filter may hold may have a twin first in name order that is not here.
    if (k->names_are == Known::covered && covered(*k, name)) return {};
    const FoldedNames::Found found = k->names.find(name);
    if (found.name.empty()) return {Match::none, {}};
    ++k->hits;
    return {Match::found, std::string(found.name), found.only};
}

bool CaseListing::holds(const std::string& dir) const {
    for (const Known& k : dirs_)
        if (k.dir == dir) return true;
    return false;
}

void CaseListing::forget(const std::string& dir) {
    if (Known* k = known(dir)) k->dir.clear();
}

const FoldedNameFilter* CaseListing::lend_cover(const FoldedNameFilter* cover) {
    for (Known& k : dirs_)
        if (k.names_are == Known::covered) k.names_are = Known::short_of_some;
    std::swap(cover, cover_);
    return cover;
}

bool CaseListing::covered(const Known& k, std::string_view name) const {
    if (!cover_) return false;
    std::string path = &k == reading_ ? *reading_dir_ : k.dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return cover_->may_hold(path);
}

// A directory held open is the one changed: when it is the directory listed (its device and
// inode) and unchanged, so is the listing after the change, whatever its path names by then
// (a lookup of the path compares the path's own status).
void CaseListing::before_change(const std::string& dir, int dir_fd) {
    Known* k = known(dir);
    Stamp now;
    in_step_ = k && stamp_of(dir, now, dir_fd) && same(now, k->stamp)
                   ? static_cast<int>(k - dirs_.data())
                   : -1;
}

void CaseListing::after_change(const std::string& dir, std::string_view added, int dir_fd) {
    if (in_step_ < 0) return;
    Known& k = dirs_[static_cast<std::size_t>(in_step_)];
    in_step_ = -1;
    Stamp now;
    if (k.dir != dir || !stamp_of(dir, now, dir_fd) || now.dev != k.stamp.dev ||
        now.ino != k.stamp.ino) {
        k.dir.clear();
        return;
    }
    k.stamp = now;
    if (!added.empty()) add(k, added);
}

// One more name. Past the bound, the names of the directory that found the fewest entries
// (a target directory the program fills, say, whose lookups are all of names not there) go
// into the filter, which answers such lookups as well.
void CaseListing::add(Known& k, std::string_view name) {
    if (k.filtered) {
        filter_.insert(name);
        return;
    }
    if (k.names_are == Known::short_of_some) { // no telling what is missing: from the disk
        filter_all(k);
        if (k.filtered) filter_.insert(name);
        return;
    }
    if (k.names_are == Known::covered && covered(k, name)) return;
    // A directory that only the program's own changes fill, and whose lookups found nothing
    // in it, goes into the filter early: it would only take memory from one that finds names.
    // Names the lent filter holds are left to it instead, as they are when such a directory is
    // read from the disk (a "maybe" of the lent filter for a name not written sends a lookup
    // to it).
    if (k.hits == 0 && k.names.bytes_with(name) > kUnusedNameBytes) {
        if (covered(k, name)) {
            k.names_are = Known::covered;
            return;
        }
        if (&k != reading_) {
            filter_all(k);
            if (k.filtered) filter_.insert(name);
            return;
        }
    }
    while (bytes() - k.names.bytes() + k.names.bytes_with(name) > name_bytes_) {
        Known* fewest = nullptr;
        for (Known& other : dirs_)
            if (other.names.bytes() > 0 &&
                (!fewest || other.hits < fewest->hits ||
                 (other.hits == fewest->hits && other.used < fewest->used)))
                fewest = &other;
        if (!fewest) break;
        filter_all(*fewest);
        if (k.filtered) {
            filter_.insert(name);
            return;
        }
    }
    k.names.insert(name);
}

// The one directory kept as a filter: another that was drops out. Its names are given back
// before the filter is filled, from the disk, so that the two are never held at once; a
// directory being read (no name yet) is read again from its start (read).
void CaseListing::filter_all(Known& k) {
    for (Known& other : dirs_)
        if (&other != &k && other.filtered) {
            other.dir.clear();
            other.filtered = false;
        }
    k.names = FoldedNames();
    k.filtered = true;
    k.names_are = Known::whole;
    filter_.clear();
    if (k.dir.empty()) return;
    DIR* d = ::opendir(k.dir.c_str());
    if (!d) {
        k.dir.clear();
        return;
    }
    ++scans_;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        filter_.insert(e->d_name);
        errno = 0;
    }
    if (errno != 0) k.dir.clear(); // a listing cut short knows nothing for certain
    ::closedir(d);
}

// The stamp is taken before the scan: a change during it makes the next look scan again.
// A directory not known yet takes the place of one that cannot be used, or of the one used
// longest ago once there are as many as may be.
CaseListing::Known& CaseListing::read(const std::string& dir, const Stamp& now) {
    Known* k = known(dir);
    if (!k) {
        for (Known& other : dirs_)
            if (other.dir.empty() && (!k || other.used < k->used)) k = &other;
        if (!k && dirs_.size() < kDirectories) k = &dirs_.emplace_back();
        if (!k)
            k = &*std::min_element(dirs_.begin(), dirs_.end(),
                                   [](const Known& a, const Known& b) { return a.used < b.used; });
        k->hits = 0;
    }
    k->dir.clear();
    k->names = FoldedNames();
    k->filtered = false;
    k->names_are = Known::whole;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return *k;
    ++scans_;
    errno = 0;
    reading_ = k;
    reading_dir_ = &dir;
    while (dirent* e = ::readdir(d)) {
        const bool mapped = !k->filtered;
        add(*k, e->d_name);
        if (mapped && k->filtered) ::rewinddir(d); // the names so far went with the map
        errno = 0;
    }
    reading_ = nullptr;
    reading_dir_ = nullptr;
    const int err = errno;
    ::closedir(d);
    if (err != 0) { // a listing cut short knows nothing for certain
        k->names = FoldedNames();
        k->filtered = false;
        return *k;
    }
    k->dir = dir;
    k->stamp = now;
    return *k;
}

} // namespace marloven
