// The walk over a source tree, level by level, and the batches of copies it makes.
#include "services/host/posix/builtin/tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/copy_failure.h"
#include "services/host/posix/builtin/data_copy.h"
#include "services/host/posix/builtin/directory_files.h"
#include "services/host/posix/builtin/file_copy.h"
#include "services/host/posix/builtin/held_path.h"
#include "services/host/posix/builtin/name_pattern.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {

// A batch is settled at the sizes of file_copy.h, and also when the directories it holds
// open pass a bound, so that a wide tree of small directories keeps few descriptors.
constexpr std::size_t kHeldDirectories = 128;
// Each level of the walk holds this much of its subdirectories' names at most.
constexpr std::size_t kLevelChunkBytes = 16 * 1024;
// The filter of the names copied into one directory: a "maybe" costs one more read of the
// source directory, never a wrong answer.
constexpr unsigned kNameFilterBits = 17;

#ifdef O_PATH
constexpr int kClimbFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kClimbFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether the directory open as dir is the directory whose status is outer or lies below
// it, told by climbing ".." to the root (links and mounts on the way make no difference).
bool lies_within(int dir, const struct stat& outer) {
    Fd here(::openat(dir, ".", kClimbFlags));
    while (here) {
        struct stat st;
        if (::fstat(here.get(), &st) != 0) return false;
        if (same_file(st, outer)) return true;
        Fd up(::openat(here.get(), "..", kClimbFlags));
        struct stat above;
        if (!up || ::fstat(up.get(), &above) != 0 || same_file(above, st)) return false;
        here = std::move(up);
    }
    return false;
}

// The target as resolve() gives it, also when directories on the way to it are missing:
// those are made with it, as xcopy makes them, and parents gets their host paths,
// outermost first.
Result<DriveTable::Resolved> resolve_target(const DriveTable& drives, std::string_view dos,
                                            std::vector<std::string>& parents) {
    std::vector<std::string_view> below; // the missing names after the first, innermost first
    std::string_view rest = dos;
    Result<DriveTable::Resolved> found = drives.resolve(rest);
    while (!found.ok() && found.failure().number == kPathNotFound) {
        while (rest.size() > drive_prefix_length(rest) + 1 && is_separator(rest.back()))
            rest.remove_suffix(1);
        const std::size_t at = last_component_at(rest);
        const std::string_view name = rest.substr(at);
        if (name.empty() || name == "." || name == "..") return drives.resolve(dos);
        below.push_back(name);
        rest = rest.substr(0, at);
        found = drives.resolve(rest);
    }
    if (!found.ok() || below.empty()) return found;
    DriveTable::Resolved target = found.value();
    if (target.last_exists && !is_directory(target.host_path)) return drives.resolve(dos);
    if (!target.last_exists) parents.push_back(target.host_path);
    for (std::size_t i = below.size(); i > 0; --i) {
        target.host_path = join_path(target.host_path, utf8_name(below[i - 1]));
        parents.push_back(target.host_path);
    }
    parents.pop_back(); // the target itself
    target.last_exists = false;
    return target;
}

class TreeCopy {
  public:
    TreeCopy(TreeOptions options, const DriveTable& drives, CancelCheck cancelled,
             const CommandStreams& streams)
        : options_(options), drives_(drives),
          streams_(streams), context_{drives.case_listing(), held_, cancelled, nullptr,
                                      streams.meter},
          batch_(context_, true), names_(kNameFilterBits) {
        items_.reserve(kBatchFiles); // as the batch's own room
    }

    int run(const std::string& source_operand, const std::optional<std::string>& target_operand);

  private:
    // A directory of the source being copied, with its place in the target and the part of
    // its subdirectories' names the walk holds.
    struct Level {
        std::string source, target; // host paths
        struct stat st {};          // the source directory's
        bool made = false;          // the target directory is there
        bool fresh = false;         // made by this copy: it holds only what the copy put there
        bool failed = false;        // the target directory cannot be made
        DirectoryFiles subdirectories;
        NameChunk chunk;
        std::size_t next = 0;
    };

    // A problem reported: the command fails, the rest of the tree is still copied.
    void fail(const std::string& text) {
        streams_.complain(text);
        ++problems_;
    }
    // A file of the tree not copied: counted, and among the first few, named.
    void not_copied(const std::string& source) {
        constexpr std::size_t kNamesShown = 3;
        ++not_copied_;
        if (failed_names_.size() < kNamesShown)
            failed_names_.push_back(source.size() > root_.size() &&
                                            source.compare(0, root_.size(), root_) == 0
                                        ? source.substr(root_.size() + (root_ == "/" ? 0 : 1))
                                        : source);
    }
    Result<> make_target(std::size_t level);
    Result<> make_one_target(std::size_t level);
    struct MadeDirectory {
        struct stat st {};
        bool fresh = false; // made now
    };
    Result<MadeDirectory> make_directory(const std::string& path, mode_t mode);
    bool add_one(std::size_t level, const std::string& name);
    void copy_files(std::size_t level);
    void copy_one(std::size_t level, const std::string& name);
    void enter(const std::string& name);
    void settle();

    TreeOptions options_;
    const DriveTable& drives_;
    const CommandStreams& streams_;
    HeldDirectories held_;
    CopyContext context_;
    CopyBatch batch_;
    std::vector<BatchedFile> items_;
    std::vector<Level> levels_;
    std::set<std::string> changed_; // directories whose entries this batch changed
    FoldedNameFilter names_;        // of the names copied into the current directory
    std::string pattern_;
    std::vector<std::string> parents_; // missing above the target, outermost first
    struct stat target_st_ {};
    bool target_known_ = false, stopped_ = false, made_any_ = false;
    std::size_t copied_ = 0, not_copied_ = 0, problems_ = 0;
    std::vector<std::string> failed_names_; // the first few files not copied, below the source
    std::string root_;                      // the source directory, a host path
};

int TreeCopy::run(const std::string& source_operand,
                  const std::optional<std::string>& target_operand) {
    auto count = [&](int status) {
        print_count(streams_, copied_);
        return status;
    };
    auto refuse = [&](const std::string& text) {
        streams_.complain(text);
        return count(1);
    };
    // The source: a directory and the pattern its files must match (empty: all of them).
    const std::string not_found = "File not found - " + shown_operand(source_operand);
    if (source_operand.empty()) return refuse(not_found);
    const std::size_t name_at = last_component_at(source_operand);
    const bool pattern = has_wildcard(std::string_view(source_operand).substr(name_at));
    Result<DriveTable::Resolved> source =
        drives_.resolve(pattern ? source_operand.substr(0, name_at) : source_operand);
    if (std::optional<std::string> problem = drive_problem(source, source_operand))
        return refuse(*problem);
    if (!source.ok()) return refuse(not_found);
    if (!source.value().last_exists) return refuse(not_found);
    std::string root = source.value().host_path;
    if (pattern) {
        pattern_ = source_operand.substr(name_at);
    } else if (!is_directory(root)) {
        if (source.value().names_directory) return refuse(not_found);
        pattern_ = base_name(root); // a file: that name in every directory
        root = parent_directory(root);
    }

    // The target: a directory, there or to be made.
    std::string target;
    bool target_exists = true;
    if (!target_operand) {
        target = drives_.current_host_directory();
        if (target.empty()) return refuse("Invalid drive");
    } else {
        if (!dos_device_name(*target_operand).empty())
            return refuse("Cannot copy a directory tree to a device - " +
                          shown_operand(*target_operand));
        if (target_operand->empty()) return refuse("Path not found - \"\"");
        Result<DriveTable::Resolved> where = resolve_target(drives_, *target_operand, parents_);
        if (std::optional<std::string> problem = drive_problem(where, *target_operand))
            return refuse(*problem);
        if (!where.ok()) return refuse("Path not found - " + shown_operand(*target_operand));
        target = where.value().host_path;
        target_exists = where.value().last_exists;
        if (target_exists && !is_directory(target))
            return refuse("The target is a file, not a directory - " +
                          shown_operand(*target_operand));
    }
    const std::string outermost = parents_.empty() ? target : parents_.front();

    // A target inside the source would be copied into itself: refused before anything is
    // written, told on the directories themselves, whatever path led there.
    Result<HeldDir> root_dir = held_.open(root);
    if (!root_dir.ok()) return refuse("Cannot copy " + root + ": " + root_dir.failure().doing);
    Level first;
    first.source = root;
    root_ = root;
    first.target = target;
    first.made = target_exists;
    if (::fstat(root_dir.value()->get(), &first.st) != 0)
        return refuse(listing_problem(errno, root));
    Result<HeldDir> nearest = held_.open(target_exists ? target : parent_directory(outermost));
    if (!nearest.ok()) return refuse("Cannot copy to " + target + ": " + nearest.failure().doing);
    if (lies_within(nearest.value()->get(), first.st))
        return refuse("Cannot copy a directory into itself - " +
                      shown_operand(target_operand ? *target_operand : target));
    if (target_exists && ::fstat(nearest.value()->get(), &target_st_) == 0) target_known_ = true;

    first.subdirectories = DirectoryFiles::subdirectories(root, kLevelChunkBytes);
    levels_.push_back(std::move(first));
    if (options_.empty_directories) (void)make_target(0);
    copy_files(0);
    while (!levels_.empty() && !stopped_) {
        Level& top = levels_.back();
        if (top.next == top.chunk.size()) {
            top.next = 0;
            if (!top.subdirectories.next(top.chunk)) {
                if (top.subdirectories.error() != 0)
                    fail(listing_problem(top.subdirectories.error(), top.source));
                levels_.pop_back();
                if (held_.size() >= kHeldDirectories) settle();
                continue;
            }
        }
        enter(std::string(top.chunk[top.next++]));
    }
    settle();
    // The files not copied, counted and the first few named, also for the run's log.
    if (not_copied_ > 0) {
        std::string line = std::to_string(not_copied_) + " file(s) not copied: ";
        for (std::size_t i = 0; i < failed_names_.size(); ++i)
            line += (i ? ", " : "") + failed_names_[i];
        if (not_copied_ > failed_names_.size()) line += ", ...";
        streams_.note(line);
    }
    if (copied_ == 0 && not_copied_ == 0 && problems_ == 0 && !made_any_ && !stopped_)
        return refuse(not_found);
    return count(problems_ == 0 && !stopped_ ? 0 : 1);
}

// Steps into the subdirectory name of the deepest level, when it may be followed and leads
// to no loop, and copies its files.
void TreeCopy::enter(const std::string& name) {
    const Level& parent = levels_.back();
    const std::string path = join_path(parent.source, name);
    Result<HeldName> found = hold_name(path, held_, "the source");
    if (!found.ok()) {
        fail("Cannot copy " + path + ": " + found.failure().doing);
        return;
    }
    const HeldName& dir = found.value();
    if (!dir.exists || !S_ISDIR(dir.st.st_mode)) return; // no directory any more
    for (const Level& level : levels_)
        if (same_file(level.st, dir.st)) {
            fail("Not copied: " + path + " leads back to " + level.source + " (a loop)");
            return;
        }
    if (target_known_ && same_file(dir.st, target_st_)) {
        fail("Not copied: " + path + " is the target directory");
        return;
    }
    const std::string source = dir.through_link ? dir.path() : path;
    if (dir.through_link) {
        // A link may lead into the target, or to a directory that holds the place of its own
        // copy: either would copy the copy again, without end.
        Result<HeldDir> opened = held_.open(source);
        if (!opened.ok()) {
            fail("Cannot copy " + path + ": " + opened.failure().doing);
            return;
        }
        std::size_t made = levels_.size();
        while (made > 0 && !levels_[made - 1].made)
            --made;
        Result<HeldDir> copy_place =
            held_.open(made > 0 ? levels_[made - 1].target : parent_directory(levels_[0].target));
        if ((target_known_ && lies_within(opened.value()->get(), target_st_)) ||
            (copy_place.ok() && lies_within(copy_place.value()->get(), dir.st))) {
            fail("Not copied: " + path + " leads to a directory that holds its own copy (a loop)");
            return;
        }
    }
    Level next;
    next.source = source;
    next.st = dir.st;
    if (parent.made && !parent.fresh) {
        Result<std::string> there = drives_.match_entry(parent.target, name);
        next.target = join_path(
            parent.target, there.ok() && !there.value().empty() ? there.value() : utf8_name(name));
    } else {
        next.target = join_path(parent.target, utf8_name(name));
    }
    next.subdirectories = DirectoryFiles::subdirectories(source, kLevelChunkBytes);
    levels_.push_back(std::move(next));
    if (options_.empty_directories) (void)make_target(levels_.size() - 1);
    copy_files(levels_.size() - 1);
}

// Makes the target directory of a level, and those of the levels above it, where missing.
Result<> TreeCopy::make_target(std::size_t i) {
    if (levels_[i].made) return {};
    // The highest level still to be made: each below it is made after its parent.
    std::size_t from = i;
    while (from > 0 && !levels_[from - 1].made)
        --from;
    for (std::size_t at = from; at <= i; ++at)
        if (Result<> made = make_one_target(at); !made.ok()) {
            for (std::size_t below = at + 1; below <= i; ++below)
                levels_[below].failed = true;
            return made;
        }
    return {};
}

// Makes the target directory of one level, whose parent is there.
Result<> TreeCopy::make_one_target(std::size_t i) {
    Level& level = levels_[i];
    if (level.made) return {};
    if (level.failed) return copy_refused("the target directory could not be made");
    auto refused = [&](const std::string& path, const Failure& why) -> Result<> {
        level.failed = true;
        fail("Cannot make the directory " + path + ": " + why.doing);
        return why;
    };
    // The directories missing on the way to the target come first, with the usual bits.
    if (i == 0)
        for (; !parents_.empty(); parents_.erase(parents_.begin()))
            if (Result<MadeDirectory> up = make_directory(parents_.front(), 0777); !up.ok())
                return refused(parents_.front(), up.failure());
    // Made with the source's permission bits, and always open to this user, who writes its
    // files next.
    Result<MadeDirectory> made = make_directory(level.target, (level.st.st_mode & 07777) | S_IRWXU);
    if (!made.ok()) return refused(level.target, made.failure());
    level.fresh = made.value().fresh;
    if (i == 0) {
        target_st_ = made.value().st;
        target_known_ = true;
    }
    level.made = true;
    return {};
}

// A directory at path, made with mode unless it is there (a link or a file there is refused).
Result<TreeCopy::MadeDirectory> TreeCopy::make_directory(const std::string& path, mode_t mode) {
    const std::string parent = parent_directory(path), name = base_name(path);
    Result<HeldDir> dir = held_.open(parent);
    if (!dir.ok()) return copy_refused(dir.failure().doing);
    const int fd = dir.value()->get();
    MadeDirectory made;
    if (::fstatat(fd, name.c_str(), &made.st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(made.st.st_mode))
            return copy_refused("it is a link, which a tree copy does not follow");
        if (!S_ISDIR(made.st.st_mode)) return copy_refused("a file of that name is there");
        return made;
    }
    if (errno != ENOENT) return copy_refused(std::strerror(errno));
    drives_.case_listing().before_change(parent, fd);
    const bool ok = ::mkdirat(fd, name.c_str(), mode) == 0;
    const int err = errno;
    drives_.case_listing().after_change(parent, ok ? name : std::string(), fd);
    if (!ok) return copy_refused(std::strerror(err));
    changed_.insert(parent);
    made_any_ = true;
    made.fresh = true;
    if (::fstatat(fd, name.c_str(), &made.st, AT_SYMLINK_NOFOLLOW) != 0)
        return copy_refused(std::strerror(errno));
    return made;
}

// Copies the matching files of a level's source directory into its target directory.
void TreeCopy::copy_files(std::size_t level) {
    DirectoryFiles files(levels_[level].source, pattern_);
    NameChunk chunk;
    names_.clear();
    while (!stopped_ && files.next(chunk))
        for (std::string_view name : chunk) {
            copy_one(level, std::string(name));
            if (stopped_) break;
        }
    if (!stopped_ && files.error() != 0)
        fail(listing_problem(files.error(), levels_[level].source));
}

void TreeCopy::copy_one(std::size_t i, const std::string& name) {
    while (!add_one(i, name)) {
    }
}

// Adds one file to the batch, settling the batch when it is full. False when the batch ran
// out of descriptors first: it is settled and the file is to be added again, to a new one.
bool TreeCopy::add_one(std::size_t i, const std::string& name) {
    const std::string source = join_path(levels_[i].source, name);
    if (Result<> made = make_target(i); !made.ok()) {
        not_copied(source); // reported once, with the directory
        return true;
    }
    const Level& level = levels_[i];
    BatchedFile& item = items_.emplace_back();
    item.source = source;
    // In a directory this copy made, no other name can stand for the file: the names it
    // copied there are told apart below.
    Result<std::string> there =
        level.fresh ? Result<std::string>(std::string()) : drives_.match_entry(level.target, name);
    if (!there.ok()) {
        item.to = join_path(level.target, utf8_name(name));
        item.result = copy_failed(there.failure().system_error, "listing " + level.target);
    } else {
        item.to = join_path(level.target, there.value().empty() ? utf8_name(name) : there.value());
        item.result = batch_.add(source, item.to, true, there.value().empty());
    }
    if (item.result.ok() && batch_.last().target() != item.to) {
        batch_.drop_last();
        item.result =
            copy_refused("the target is a link, which a tree copy does not write through");
    }
    // Two sources whose names differ only in letter case land on one target: the second is
    // refused, so that the first one's copy stays.
    const std::string key = folded_name(utf8_name(name));
    if (item.result.ok() && names_.may_hold(key)) {
        DirectoryFiles again(level.source, pattern_);
        const std::string earlier = again.first_before(
            name, [&](std::string_view other) { return folded_name(utf8_name(other)) == key; });
        if (!earlier.empty() || again.error() != 0) {
            batch_.drop_last();
            item.result =
                copy_refused(earlier.empty() ? "cannot list " + level.source + " again"
                                             : "this command already copied " +
                                                   join_path(level.source, earlier) + " there");
        }
    }
    names_.insert(key);
    if (item.result.ok()) changed_.insert(level.target);
    if (out_of_descriptors(item.result) && items_.size() > 1) {
        items_.pop_back();
        settle();
        return stopped_;
    }
    if (item.result.interrupted() || items_.size() >= kBatchFiles ||
        batch_.bytes() >= kBatchBytes || batch_.full() || held_.size() >= kHeldDirectories)
        settle();
    return true;
}

// Flushes and places the batch, reports its failures, and makes its renames and new
// directories durable.
void TreeCopy::settle() {
    const SettledFiles settled = settle_files(batch_, items_, streams_);
    copied_ += settled.copied;
    stopped_ = stopped_ || settled.interrupted;
    for (const BatchedFile& item : items_)
        if (!item.result.ok()) {
            ++problems_;
            not_copied(item.source);
        }
    items_.clear();
    // One flush of the file system covers the links made; each directory then on its own.
    bool whole = batch_.linked();
    for (const std::string& dir : changed_) {
        if (Result<> synced = sync_directory(dir, held_, whole); !synced.ok()) {
            fail("Cannot make the copies in " + dir +
                 " durable: " + std::strerror(synced.failure().system_error));
            stopped_ = true;
            break;
        }
        whole = false;
    }
    changed_.clear();
    held_ = HeldDirectories();
}

} // namespace

int run_tree_copy(const std::string& source_operand,
                  const std::optional<std::string>& target_operand, TreeOptions options,
                  const DriveTable& drives, CancelCheck cancelled, const CommandStreams& streams) {
    // Held around the whole tree, so that its files change the signal's handling once.
    const FileSizeSignalIgnored no_size_signal;
    TreeCopy copy(options, drives, cancelled, streams);
    return copy.run(source_operand, target_operand);
}

} // namespace marloven
