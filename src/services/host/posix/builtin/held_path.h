// Paths the built-in copy acts on, held as descriptors: a directory is opened from the root
// without following a link (all parts but the last in one call where the kernel can refuse
// every link on the way, else one part at a time), and every later step of a copy (creating its
// temporary file, renaming it, looking up the target) is made relative to that descriptor, so that
// swapping a path part for a link afterwards changes nothing. A symbolic link on the way is
// followed only where the kernel's rule for links in sticky directories would let this user follow
// it: the link belongs to the user running the program or to the owner of the directory that holds
// it. Else the step fails, naming the link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/host/posix/fd.h"
#include "services/result.h"

namespace marloven {

// A directory opened and checked part by part, shared by the copies that use it.
using HeldDir = std::shared_ptr<const Fd>;

// A directory a walk reached with no link on the way, and how many parts of its path led there.
struct PassedDir {
    std::size_t parts = 0;
    HeldDir dir;
};

// A name in a held directory: the directory, its host path (for messages and bookkeeping),
// the entry's name and, when it exists, its status (never a link: links have been followed).
struct HeldName {
    HeldDir dir;
    std::string dir_path;
    std::string name;
    bool exists = false;
    bool through_link = false; // a link led here
    bool unlooked = false;     // taken to be absent on a listing's word, not looked up
    struct stat st {};
    std::string path() const;
};

// Directories kept open from one command to the next: the jobs of a run mostly name the same
// few, and walking them again for each job cost more than the copy of a small file. Each is
// kept as a walk that followed no link reached it, with its device and inode. A later
// command takes it only while its path still leads to that very directory (the status at
// the path, as the mapping of the command's operands took it or a look of its own: the same
// device and inode), so that the copy acts on the directory its path names, through a
// descriptor that was checked. A part swapped since for a link to another place leads
// elsewhere and is walked again; a path that a new link on the way leads to the same
// directory still names the one checked, and reaches no other place. The run lets them go
// when its jobs are done (Commands::end_of_jobs).
class KeptDirectories {
  public:
    static constexpr std::size_t kMost = 4;
    // The directory kept for path, if the path still leads to it: seen, when given, is the
    // path's status taken just before by the caller, not through a link (lstat).
    HeldDir find(const std::string& path, const struct stat* seen = nullptr);
    void keep(const std::string& path, const HeldDir& dir);
    // Where the descriptor of dir open for reading (a flush needs one) is kept with it;
    // nullptr when dir is not kept.
    Fd* readable_slot(const HeldDir& dir);
    std::size_t size() const { return kept_.size(); }
    // Lets every kept directory go.
    void clear() { kept_.clear(); }

  private:
    struct Kept {
        std::string path;
        HeldDir dir;
        dev_t dev = 0;
        ino_t ino = 0;
        Fd readable;
        std::uint64_t used = 0;
    };
    std::vector<Kept> kept_;
    std::uint64_t clock_ = 0;
};

// Directories opened for one command, by host path: a thousand copies into one directory
// open it once, and a copy's target directory beside its source directory is walked from
// where their paths part. Given kept, it takes directories from there and keeps those it
// walks to.
class HeldDirectories {
  public:
    explicit HeldDirectories(KeptDirectories* kept = nullptr) : kept_(kept) {}
    Result<HeldDir> open(const std::string& path);
    std::size_t size() const { return held_.size(); }
    // What check says of a directory opened here, asked once: a property of its file system,
    // which a held directory keeps.
    bool once_for(const HeldDir& dir, bool (*check)(int fd));
    // A descriptor of dir (one opened here) open for reading, made once: -1 with errno set
    // when it does not open.
    int readable(const HeldDir& dir);
    // The status of the directory at path as the caller looked it up just before, not
    // through a link (the mapping of the command's operands): a kept directory is checked
    // against it instead of being looked at again. Ignored when it is not a directory's.
    void seen(const std::string& path, const struct stat& st);

  private:
    KeptDirectories* kept_;
    std::vector<std::pair<std::string, struct stat>> seen_;
    std::map<std::string, HeldDir> held_;
    std::map<const Fd*, bool> checked_;
    std::map<const Fd*, Fd> readable_;
    // The directories the last walk reached before any link, in order, and its parts.
    std::vector<PassedDir> passed_;
    std::vector<std::string> passed_parts_;
};

// Whether two statuses are of one file.
bool same_file(const struct stat& a, const struct stat& b);

// Whether a link (its status: link) in a directory (dir) may be followed by this user.
bool may_follow_link(const struct stat& link, const struct stat& dir);

// Opens the directory at host path part by part.
Result<HeldDir> open_held_directory(const std::string& path);

// The entry a host path names: its directory held, links at its last part followed by the
// rule (each link's target looked up the same way). what names the path in messages ("the
// target", "the source").
Result<HeldName> hold_name(const std::string& path, HeldDirectories& dirs, const char* what);

// The entry a host path names, taken to be one not there yet because a listing of its
// directory just said so: the directory held, the name not looked up. For a copy that links
// a new file in under it, which fails rather than replace anything found there after all.
Result<HeldName> hold_new_name(const std::string& path, HeldDirectories& dirs);

} // namespace marloven
