// What the DOS path mapping knows of the directories it read (CaseListing): for each of the
// last few, its entries by name with letter case folded, so that a name in another case is
// found without reading the directory again. A directory is known by its device, inode and
// change and modification times, and the listing follows the changes that this program
// itself makes there (a temporary file created, a copy renamed into place), so that a run of
// thousands of jobs from one directory into another reads each of them once.
//
// Memory is bounded: the names of all directories held take at most kCaseListingBytes. Past
// that, the names of the directory whose lookups found the fewest entries go into a filter of
// fixed size (256 KiB), one directory at a time, that can say "maybe" for a name that is not
// there, never "no" for one that is, and whose "maybe" is settled by a read of the directory.
// A target directory that the program fills, whose lookups are of names not there yet, is
// served as well by the filter: one whose lookups found nothing goes there once its names
// pass kUnusedNameBytes. The drive table owns the listing (DriveTable::case_listing) and
// hands it to the copies.
//
// A caller that fills a directory and keeps a filter of what it wrote there (the copy
// command's record of its targets) lends that filter while it runs (ListingCover): past
// kUnusedNameBytes the names it holds are left to it instead of going into the filter here,
// so that the two are not both held. When the loan ends, such a directory goes into the
// filter from the disk at its next use.
//
// A name the listing gives may be gone: another program may change a directory within the
// grain of its clock, so that the times do not tell. Whoever uses the name checks that it is
// there (DriveTable::match_one) and, when it is not, forgets the directory and reads it. A
// name given as the only one of its folded form spares that caller the look for the name as
// it was asked: no entry is so named, as far as the times tell (as for a name not there).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

// A Bloom filter of names with letter case folded (by the rule of same_name_ignoring_case),
// of 2^bits_log2 bits: "no" is certain, "maybe" may be wrong. Its bits are made only for a
// second name: one name is held as it is, so that a filter that never holds more (a copy
// command of one file) costs no memory and no time.
class FoldedNameFilter {
  public:
    explicit FoldedNameFilter(unsigned bits_log2 = 21) : bits_log2_(bits_log2) {}
    void clear();
    void insert(std::string_view name);
    bool may_hold(std::string_view name) const;

  private:
    void set_bits(std::string_view name);

    unsigned bits_log2_;
    std::uint64_t mask_ = 0;
    std::vector<std::uint64_t> bits_;
    std::string only_; // the one name, until there are bits
    bool holds_only_ = false;
};

// The names of one directory by their folded form: for each, the entry that comes first in
// name order among those that fold the same (the one a DOS name in any case finds), and
// whether it is the only one.
class FoldedNames {
  public:
    struct Found {
        std::string_view name; // empty when there is none
        bool only = false;     // no other entry folds so
    };
    // The first entry in name order that folds as name does.
    Found find(std::string_view name) const;
    void insert(std::string_view name);
    // The memory held, and every name put in (those that made way for
    // a twin before them in name order included).
    std::size_t bytes() const { return names_.capacity() + slots_.capacity() * sizeof(slots_[0]); }
    // The memory held once name is put in, counting what a growth holds while it moves.
    std::size_t bytes_with(std::string_view name) const;

  private:
    std::size_t slot_of(std::string_view name) const;
    static constexpr std::uint32_t kTwins = 0x80000000u; // in a slot: more than one folds so
    std::vector<char> names_;                            // each name and a NUL, one after another
    // Open addressing: 0 free, else 1 + where a name begins, with kTwins or not.
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// Of all the directories' names: enough for two directories of 10,000 DOS names each. A
// directory whose lookups found no entry in it keeps at most kUnusedNameBytes of names.
inline constexpr std::size_t kCaseListingBytes = 512 * 1024;
inline constexpr std::size_t kUnusedNameBytes = 32 * 1024;

class CaseListing {
  public:
    explicit CaseListing(std::size_t name_bytes = kCaseListingBytes) : name_bytes_(name_bytes) {}

    // What the listing says of name in dir: no entry folds as it does (none), this entry is
    // the first in name order that does (found), or it cannot tell (unknown: read the
    // directory).
    struct Match {
        enum Kind { none, found, unknown } kind = unknown;
        std::string name;  // when found
        bool only = false; // found, and no other entry folds as name does
    };
    // now, when given, is dir's status taken just before by the caller, not through a link
    // (lstat of a directory): it spares the listing a look of its own.
    Match match(const std::string& dir, std::string_view name, const struct stat* now = nullptr);
    // False only when no entry of dir equals name without regard to case.
    bool may_hold(const std::string& dir, std::string_view name) {
        return match(dir, name).kind != Match::none;
    }
    // Whether dir's names are held (current or not), without a look at the disk.
    bool holds(const std::string& dir) const;
    // Drops what is known of dir: its next lookup reads it.
    void forget(const std::string& dir);

    // Brackets a change this program makes in dir: the listing stays current across it when
    // it was current before it. added names the entry the change makes (empty when it makes
    // none, or only a temporary file that is gone again before the next name is looked up).
    // dir_fd, when given, is dir held open, the directory the change is made in: its status
    // is taken from it, not by a walk of the path.
    void before_change(const std::string& dir, int dir_fd = -1);
    void after_change(const std::string& dir, std::string_view added, int dir_fd = -1);

    // Lends a filter that holds, case folded, the path (directory, "/", name) of each entry
    // the caller adds while it is lent (nullptr: none); gives the one lent before.
    const FoldedNameFilter* lend_cover(const FoldedNameFilter* cover);

    // How many times a directory was read; the memory its names take.
    std::size_t scans() const { return scans_; }
    std::size_t bytes() const;

  private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec ctime{}, mtime{};
    };
    struct Known {
        std::string dir;
        Stamp stamp;
        FoldedNames names;
        bool filtered = false; // too many names: they are in filter_ instead
        // Whether names is every name: or with those the lent filter holds (covered), or
        // short of some (left out under a loan that ended: read into the filter first).
        enum { whole, covered, short_of_some } names_are = whole;
        std::size_t hits = 0; // lookups that found an entry here
        std::uint64_t used = 0;
    };
    static constexpr std::size_t kDirectories = 8;

    Known* known(const std::string& dir);
    Known& read(const std::string& dir, const Stamp& now);
    void add(Known& k, std::string_view name);
    void filter_all(Known& k);
    bool covered(const Known& k, std::string_view name) const;
    static bool stamp_of(const std::string& dir, Stamp& s, int dir_fd = -1);
    static void take_stamp(const struct stat& st, Stamp& s);
    static bool same(const Stamp& a, const Stamp& b);

    std::size_t name_bytes_;
    std::vector<Known> dirs_;
    FoldedNameFilter filter_; // 2 Mi bits: a miss rate near 5e-5 at 100,000 entries
    std::uint64_t clock_ = 0;
    int in_step_ = -1; // the directory a bracketed change is made in, when it was current
    const Known* reading_ = nullptr;           // the directory being read, if any
    const std::string* reading_dir_ = nullptr; // its path (the entry takes it once read)
    const FoldedNameFilter* cover_ = nullptr;
    std::size_t scans_ = 0;
};

// Lends filter to listing for its lifetime (CaseListing::lend_cover).
class ListingCover {
  public:
    ListingCover(CaseListing& listing, const FoldedNameFilter& filter)
        : listing_(listing), before_(listing.lend_cover(&filter)) {}
    ~ListingCover() { listing_.lend_cover(before_); }
    ListingCover(const ListingCover&) = delete;
    ListingCover& operator=(const ListingCover&) = delete;

  private:
    CaseListing& listing_;
    const FoldedNameFilter* before_;
};

} // namespace marloven
