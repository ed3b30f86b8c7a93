// The filter of case-folded names, and the listing of the directory scanned last.
#include "services/host/posix/case_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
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

bool CaseListing::same(const Stamp& a, const Stamp& b) {
    return a.dev == b.dev && a.ino == b.ino && same_time(a.ctime, b.ctime) &&
           same_time(a.mtime, b.mtime);
}

bool CaseListing::stamp_of(const std::string& dir, Stamp& s) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
#ifdef __APPLE__
    s.ctime = st.st_ctimespec;
    s.mtime = st.st_mtimespec;
#else
    s.ctime = st.st_ctim;
    s.mtime = st.st_mtim;
#endif
    return true;
}

bool CaseListing::may_hold(const std::string& dir, std::string_view name) {
    Stamp now;
    if (!stamp_of(dir, now)) return true; // nothing known: let the scan tell
    if (!valid_ || !same(now, stamp_)) rebuild(dir, now);
    return !valid_ || filter_.may_hold(name);
}

void CaseListing::before_change(const std::string& dir) {
    Stamp now;
    in_step_ = valid_ && stamp_of(dir, now) && same(now, stamp_);
}

void CaseListing::after_change(const std::string& dir, std::string_view added) {
    if (!in_step_) return;
    in_step_ = false;
    Stamp now;
    if (!stamp_of(dir, now) || now.dev != stamp_.dev || now.ino != stamp_.ino) {
        valid_ = false;
        return;
    }
    stamp_ = now;
    if (!added.empty()) filter_.insert(added);
}

// The stamp is taken before the scan: a change during it makes the next look scan again.
void CaseListing::rebuild(const std::string& dir, const Stamp& now) {
    valid_ = false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    filter_.clear();
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        filter_.insert(e->d_name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return; // a listing cut short knows nothing for certain
    stamp_ = now;
    valid_ = true;
}

} // namespace marloven
