// Drive letters on a POSIX host. Drive C's root is "/" (or MARLOVEN_DRIVE_C); any letter L
// gets a root from MARLOVEN_DRIVE_L. The start drive is the one whose root is the longest
// prefix of the working directory; its current directory is the working directory below
// that root, every other drive's is its root. DOS paths ("D:\SAVE\MONTH.DAT", "sub/file")
// are mapped onto host paths, matching each component exactly first and then without
// regard to case; a component that is not valid UTF-8 is then read as code page 437 and
// matched again in its UTF-8 form (utf8_name.h). ".." never climbs above a drive's root.
// The table keeps the case-folded listings of the directories it read last (case_listing.h);
// its copies share them. A walk through directories it holds looks at each path on the way
// once: the status a look gave a directory is what its listing is checked against.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/host/host.h"
#include "services/host/posix/case_listing.h"
#include "services/text/dos_path.h"

namespace marloven {

class DriveTable {
  public:
    using Lookup = std::function<std::optional<std::string>(std::string_view)>;

    // Builds the table from environment variables and the process's working directory
    // (empty when it cannot be read).
    static DriveTable from_environment(const Lookup& env, const std::string& working_dir);

    bool exists(char letter) const { return index(letter) >= 0 && !roots_[index(letter)].empty(); }
    const std::string& root(char letter) const { return roots_[index(letter)]; }
    // The current directory of a drive below its root, components joined by "/"; "" is the root.
    const std::string& directory(char letter) const { return dirs_[index(letter)]; }
    char current() const { return current_; }

    // Fails with kDeviceUnavailable when the letter has no root.
    Result<> select(char letter);
    // "C:\" or "C:\HOME\ANN" style text; empty when the start drive could not be found.
    std::string current_directory_text() const;
    // Host path of the current drive's current directory.
    std::string current_host_directory() const;

    struct Resolved {
        // The host path: the components as matched; the first one not found in its UTF-8 form.
        std::string host_path;
        bool last_exists = false;
        bool names_directory = false; // the DOS path ended with a separator
        // The entry's status as the walk looked it up (not through a link), st_mode 0 where it
        // took none.
        struct stat seen {};
        // The status of the directory that holds the entry (host_path's parent), as the walk
        // looked it up (not through a link); st_mode 0 where it took none.
        struct stat dir_seen {};
        // The status of what host_path names, links followed: the one seen unless that is a
        // link's or was not taken. False where there is nothing there.
        bool status(struct stat& st) const;
        bool is_directory() const;
    };
    // Fails with kDeviceUnavailable (no such drive), kDiskNotReady (its root is missing) or
    // kPathNotFound (a directory on the way is missing; the failure names the host path
    // where it would be).
    Result<Resolved> resolve(std::string_view dos_path) const;

    // The entry of directory dir that is named name: exact first, else without regard to
    // case (the first such in name order); a name that is not valid UTF-8 is tried again in
    // its code page 437 reading. Empty when there is none.
    Result<std::string> match_entry(const std::string& dir, std::string_view name) const;
    // The same, given dir's status when the caller has just taken it (dir_now, else
    // nullptr); st is the status of the entry found, its st_mode 0 where none was taken.
    Result<std::string> match_entry(const std::string& dir, std::string_view name,
                                    const struct stat* dir_now, struct stat& st) const;

    // What the lookups know of the directories read last. A cache of the disk, not of the
    // table: the lookups of a const table keep it current, and so must every change this
    // program makes in a directory that is looked up (CaseListing::before_change).
    CaseListing& case_listing() const { return *listing_; }

  private:
    Result<std::string> match_one(const std::string& dir, std::string_view name,
                                  const struct stat* dir_now, struct stat& st) const;

    static int index(char letter) { return drive_index(letter); }
    std::array<std::string, kDriveCount> roots_;
    std::array<std::string, kDriveCount> dirs_;
    // Each drive's current directory as components, and as the host path they make.
    std::array<std::vector<std::string>, kDriveCount> dir_parts_;
    std::array<std::string, kDriveCount> dir_hosts_;
    char current_ = 0;
    std::shared_ptr<CaseListing> listing_ = std::make_shared<CaseListing>();
};

// Joins a host directory and a name with one "/".
std::string join_path(const std::string& dir, std::string_view name);
// The directory a host path is in ("/" for "/x", "." for a bare name), and its last
// component.
std::string parent_directory(const std::string& host_path);
std::string base_name(const std::string& host_path);
// True for a directory (symbolic links followed).
bool is_directory(const std::string& host_path);

} // namespace marloven
