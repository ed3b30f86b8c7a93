// What the DOS path mapping knows of the directory it scanned last (CaseListing): a filter
// of the names of its entries with letter case folded, so that a name that is not there
// needs no scan of the directory. It is keyed by the directory's device, inode and change
// and modification times, and follows the changes that this program itself makes there (a
// temporary file created, a copy renamed into place), so that a thousand copies into one
// directory scan it once instead of a thousand times. The filter has a fixed size (256 KiB):
// it can say "maybe" for a name that is not there, never "no" for one that is. The drive
// table owns the listing (DriveTable::case_listing) and hands it to the copies.
#pragma once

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

class CaseListing {
  public:
    // False only when no entry of dir equals name without regard to case.
    bool may_hold(const std::string& dir, std::string_view name);

    // Brackets a change this program makes in dir: the listing stays current across it when
    // it was current before it. added names the entry the change makes (empty when it makes
    // none, or only a temporary file that is gone again before the next name is looked up).
    void before_change(const std::string& dir);
    void after_change(const std::string& dir, std::string_view added);

  private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec ctime{}, mtime{};
    };
    void rebuild(const std::string& dir, const Stamp& now);
    static bool stamp_of(const std::string& dir, Stamp& s);
    static bool same(const Stamp& a, const Stamp& b);

    FoldedNameFilter filter_; // 2 Mi bits: a miss rate near 5e-5 at 100,000 entries
    Stamp stamp_;
    bool valid_ = false;
    bool in_step_ = false;
};

} // namespace marloven
