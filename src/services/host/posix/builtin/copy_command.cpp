// The copy command: from its operands to the list of files and where each one goes.
#include "services/host/posix/builtin/copy_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/copy_syntax.h"
#include "services/host/posix/builtin/data_copy.h"
#include "services/host/posix/builtin/directory_files.h"
#include "services/host/posix/builtin/file_copy.h"
#include "services/host/posix/builtin/name_pattern.h"
#include "services/host/posix/builtin/tree_copy.h"
#include "services/host/posix/case_listing.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {

// The host files a source operand names, or the message that it names none: one host path,
// or for a directory or a pattern the names of the first chunk and the listing that gives
// the rest.
struct Sources {
    NameChunk files;
    DirectoryFiles rest, all; // all: the same listing again from its start
    std::string problem;
    std::string left_out; // a directory's subdirectories that the copy leaves out
    // One file named on its own: its directory's status as the mapping looked it up.
    struct stat dir_seen {};

    std::string path(const std::string& file) const {
        return rest.dir().empty() ? file : join_path(rest.dir(), file);
    }
};

// "2 subdirectories not copied: old, work": what a copy of a directory's files leaves out
// (empty when it has no subdirectory), the first few names and "..." for the rest.
std::string left_out_note(const std::string& dir) {
    constexpr std::size_t kNamesShown = 3;
    const Subdirectories subdirectories = subdirectories_of(dir, kNamesShown);
    if (subdirectories.count == 0) return {};
    std::string note = std::to_string(subdirectories.count) +
                       (subdirectories.count == 1 ? " subdirectory" : " subdirectories") +
                       " not copied: ";
    for (std::size_t i = 0; i < subdirectories.first.size(); ++i)
        note += (i ? ", " : "") + subdirectories.first[i];
    if (subdirectories.count > subdirectories.first.size()) note += ", ...";
    return note;
}

Sources expand_source(const std::string& operand, const DriveTable& drives) {
    Sources s;
    const std::string not_found = "File not found - " + shown_operand(operand);
    if (operand.empty()) {
        s.problem = not_found;
        return s;
    }
    std::size_t name_at = last_component_at(operand);
    std::string_view name = std::string_view(operand).substr(name_at);
    std::string dir_part = operand.substr(0, name_at);
    bool pattern = has_wildcard(name);

    Result<DriveTable::Resolved> where = drives.resolve(pattern ? dir_part : operand);
    if (std::optional<std::string> problem = drive_problem(where, operand)) {
        s.problem = *problem;
        return s;
    }
    if (!where.ok() || !where.value().last_exists) {
        s.problem = not_found;
        return s;
    }
    const DriveTable::Resolved& found = where.value();
    struct stat st;
    const bool there = !pattern && found.status(st);
    if (pattern || (there && S_ISDIR(st.st_mode))) {
        if (!pattern) s.left_out = left_out_note(found.host_path);
        s.rest = DirectoryFiles(found.host_path, pattern ? name : std::string_view());
        s.all = s.rest;
        if (!s.rest.next(s.files) && s.rest.error() != 0) {
            s.problem = listing_problem(s.rest.error(), operand);
            return s;
        }
    } else if (!found.names_directory && there) {
        s.files.push_back(found.host_path); // a file, or a FIFO or device read to its end
        s.dir_seen = found.dir_seen;
    }
    if (s.files.empty()) s.problem = not_found;
    return s;
}

// Where the copies go: into a directory under their own names or under the names a
// wildcard target makes of them (renamed: pattern), to one file, or to NUL.
struct Target {
    enum Kind { directory, renamed, file, null_device } kind = directory;
    std::string host_path;
    std::string pattern;
    std::string problem;
    // As the mapping looked them up (not through a link): the directory's status, or the
    // status of the directory that holds the file; st_mode 0 where it took none.
    struct stat seen {};
};

Target in_current_directory(Target t, const DriveTable& drives) {
    t.host_path = drives.current_host_directory();
    if (t.host_path.empty()) t.problem = "Invalid drive";
    return t;
}

Target resolve_target(const std::optional<std::string>& operand, const DriveTable& drives) {
    Target t;
    if (!operand) return in_current_directory(t, drives);
    if (dos_device_name(*operand) == "NUL") {
        t.kind = Target::null_device;
        return t;
    }
    if (operand->empty()) {
        t.problem = "Path not found - \"\"";
        return t;
    }
    const std::size_t name_at = last_component_at(*operand);
    if (has_wildcard(operand->substr(name_at))) {
        t.kind = Target::renamed;
        t.pattern = operand->substr(name_at);
        const std::string dir = operand->substr(0, name_at);
        if (dir.empty()) return in_current_directory(t, drives);
        Result<DriveTable::Resolved> where = drives.resolve(dir);
        if (std::optional<std::string> problem = drive_problem(where, *operand)) {
            t.problem = *problem;
        } else if (!where.ok() || !where.value().last_exists || !where.value().is_directory()) {
            t.problem = "Path not found - " + shown_operand(*operand);
        } else {
            t.host_path = where.value().host_path;
        }
        return t;
    }
    Result<DriveTable::Resolved> where = drives.resolve(*operand);
    if (std::optional<std::string> problem = drive_problem(where, *operand)) {
        t.problem = *problem;
        return t;
    }
    if (!where.ok()) {
        t.problem = "Path not found - " + shown_operand(*operand);
        return t;
    }
    const DriveTable::Resolved& found = where.value();
    t.host_path = found.host_path;
    if (found.last_exists && found.is_directory()) {
        t.kind = Target::directory;
        t.seen = found.seen;
    } else if (found.names_directory || is_separator(operand->back())) {
        t.problem = "Path not found - " + shown_operand(*operand);
    } else {
        t.kind = Target::file;
        t.seen = found.dir_seen;
    }
    return t;
}

// The name a copy takes in a target directory: an entry that matches the name it is given
// (its source's, or the one a wildcard target makes of that) without regard to case is the
// same DOS file and is replaced; otherwise that name, in its UTF-8 form. new_name, when
// given, tells which of the two.
Result<std::string> path_in(const DriveTable& drives, const std::string& dir,
                            const std::string& name, bool* new_name = nullptr,
                            const struct stat* dir_now = nullptr) {
    struct stat st;
    Result<std::string> found = drives.match_entry(dir, name, dir_now, st);
    if (!found.ok()) return copy_failed(found.failure().system_error, "listing " + dir);
    if (new_name) *new_name = found.value().empty();
    return join_path(dir, found.value().empty() ? utf8_name(name) : found.value());
}

// Every file a source operand names, in order, each read in ASCII mode unless binary; the
// message when the listing fails.
std::string add_join_sources(Sources& s, const std::string& operand, bool text,
                             std::vector<JoinSource>& into) {
    const bool listed = !s.rest.dir().empty();
    do {
        for (std::string_view name : s.files)
            into.push_back({s.path(std::string(name)), text, listed});
    } while (s.rest.next(s.files));
    return s.rest.error() == 0 ? std::string() : listing_problem(s.rest.error(), operand);
}

// Whether a listing holds more than one file.
bool several_files(const Sources& s) {
    if (s.files.size() > 1) return true;
    DirectoryFiles more = s.rest;
    NameChunk next;
    return more.next(next) && !next.empty();
}

// The join: the sources one after another into one file, as one copy (temporary file,
// flush, rename), or read through to the null device. shown_as names the sources in a
// failure's message.
int run_join(const std::vector<JoinSource>& sources, const std::string& shown_as,
             const Target& target, const std::string& to, const CopyForm& form,
             const DriveTable& drives, CancelCheck cancelled, const CommandStreams& streams) {
    HeldDirectories held(streams.kept);
    const CopyContext context{drives.case_listing(), held, cancelled, nullptr, streams.meter, form};
    Result<> result;
    if (target.kind == Target::null_device) {
        for (const JoinSource& source : sources)
            if (result.ok()) result = read_through(source.path, context, source.listed);
    } else {
        PendingCopy pending;
        result = prepare_join(sources, to, form.text_target, context, pending);
        // Where the join lands: the target, or the file its links lead to.
        const std::string placed = pending.target();
        const std::uint64_t size = pending.size();
        if (result.ok()) result = finish_copy(pending, cancelled);
        if (result.ok() && streams.tally) streams.tally->bytes += size;
        if (result.ok()) {
            const std::size_t name_at = placed.find_last_of('/');
            const std::string dir = name_at == 0 ? "/" : placed.substr(0, name_at);
            if (Result<> synced = sync_directory(dir, held); !synced.ok()) {
                streams.complain("Cannot make the copies in " + dir +
                                 " durable: " + std::strerror(synced.failure().system_error));
                print_count(streams, 1);
                return 1;
            }
        }
    }
    if (!result.ok())
        streams.complain("Cannot copy " + shown_as + " to " +
                         (target.kind == Target::null_device ? std::string("NUL") : to) + ": " +
                         result.failure().doing);
    print_count(streams, result.ok() ? 1 : 0);
    return result.ok() ? 0 : 1;
}

} // namespace

int run_copy_command(const std::vector<std::string>& raw_words, const DriveTable& drives,
                     CancelCheck cancelled, const CommandStreams& streams) {
    const CopyArguments args = parse_copy_arguments(raw_words);
    switch (args.error) {
    case CopySyntaxError::none: break;
    case CopySyntaxError::invalid_switch:
        streams.complain("Invalid switch - " + shown_operand(args.subject));
        return 1;
    case CopySyntaxError::too_many:
        streams.complain("Too many parameters - " + shown_operand(args.subject));
        return 1;
    case CopySyntaxError::missing: streams.complain("Required parameter missing"); return 1;
    case CopySyntaxError::syntax:
        streams.complain("The syntax of the command is incorrect");
        return 1;
    }
    const std::string& source_operand = args.sources.front().name;
    std::optional<std::string> target_operand;
    if (args.target) target_operand = args.target->name;
    // A wildcard target names the copies in one directory, and only there.
    if (target_operand &&
        (has_wildcard(target_operand->substr(0, last_component_at(*target_operand))) ||
         (args.sources.size() > 1 && has_wildcard(*target_operand)))) {
        streams.complain("Wildcards are not allowed in the target - " +
                         shown_operand(*target_operand));
        return 1;
    }
    // A DOS device name is never taken for a file: nothing of that name is read or made. NUL
    // as the target, in any directory, is the null device.
    for (const CopyName& source : args.sources)
        if (!dos_device_name(source.name).empty()) {
            streams.complain(unsupported_device(source.name));
            return 1;
        }
    if (target_operand) {
        std::string_view device = dos_device_name(*target_operand);
        if (!device.empty() && device != "NUL") {
            streams.complain(unsupported_device(*target_operand));
            return 1;
        }
    }
    // /S or /E: the directory with everything below it; sources joined by "+" make no tree.
    const TreeOptions tree = tree_options(args);
    if (tree.any()) {
        if (args.sources.size() > 1) {
            streams.complain("The syntax of the command is incorrect");
            return 1;
        }
        return run_tree_copy(source_operand, target_operand, tree, drives, cancelled, streams);
    }
    // A plain copy is binary unless asked, a join ASCII; a target without a name of its own
    // takes the mode in force after the last source.
    const CopyMode target_mode = args.target ? args.target->mode : args.sources.back().mode;
    const auto ascii = [](CopyMode mode, bool join) {
        return join ? mode != CopyMode::binary : mode == CopyMode::ascii;
    };
    const bool verify = args.has("V");
    const CopyForm form{ascii(args.sources.front().mode, false), ascii(target_mode, false), verify};
    const CopyForm join_form{false, ascii(target_mode, true), verify};

    if (args.sources.size() > 1) {
        std::vector<JoinSource> joined;
        std::string names;
        for (const CopyName& source : args.sources) {
            Sources found = expand_source(source.name, drives);
            std::string problem = found.problem;
            if (problem.empty())
                problem = add_join_sources(found, source.name, ascii(source.mode, true), joined);
            if (!problem.empty()) {
                streams.complain(problem);
                print_count(streams, 0);
                return 1;
            }
            names += (names.empty() ? "" : "+") + shown_operand(source.name);
        }
        // Without a target the join goes to its first source: the append form.
        Target target;
        std::string to = joined.front().path;
        if (target_operand) {
            target = resolve_target(target_operand, drives);
            if (!target.problem.empty()) {
                streams.complain(target.problem);
                print_count(streams, 0);
                return 1;
            }
            to = target.host_path;
            if (target.kind == Target::directory) {
                Result<std::string> in_dir =
                    path_in(drives, target.host_path, base_name(joined.front().path));
                if (!in_dir.ok()) {
                    streams.complain("Cannot copy " + names + " to " + target.host_path + ": " +
                                     in_dir.failure().doing);
                    print_count(streams, 0);
                    return 1;
                }
                to = in_dir.value();
            }
        }
        return run_join(joined, names, target, to, join_form, drives, cancelled, streams);
    }

    Sources sources = expand_source(source_operand, drives);
    // Said when the command ends, after its complaints: while it copies, its row is the
    // progress row's.
    struct NoteAtEnd {
        const CommandStreams& streams;
        std::string text;
        ~NoteAtEnd() {
            if (!text.empty()) streams.note(text);
        }
    } left_out{streams, sources.left_out};
    if (!sources.problem.empty()) {
        streams.complain(sources.problem);
        print_count(streams, 0);
        return 1;
    }
    Target target = resolve_target(target_operand, drives);
    if (!target.problem.empty()) {
        streams.complain(target.problem);
        print_count(streams, 0);
        return 1;
    }
    // Several files to one file: joined, in ASCII mode unless /B.
    if (target.kind == Target::file && several_files(sources)) {
        std::vector<JoinSource> joined;
        if (std::string problem = add_join_sources(sources, source_operand,
                                                   ascii(args.sources.front().mode, true), joined);
            !problem.empty()) {
            streams.complain(problem);
            print_count(streams, 0);
            return 1;
        }
        return run_join(joined, shown_operand(source_operand), target, target.host_path, join_form,
                        drives, cancelled, streams);
    }

    // Copies are prepared a batch at a time and then flushed and put in place together.
    const FileSizeSignalIgnored no_size_signal;
    std::vector<BatchedFile> batch;
    // A listing's copies to targets not there yet may go to unnamed files (one entry made in
    // the target directory per copy instead of three changes).
    HeldDirectories held(streams.kept);
    const bool listed = !sources.all.dir().empty();
    // What the mapping of the operands saw of the directories a copy of one file opens, just
    // before: a directory kept from the job before is checked against that.
    if (!listed && sources.files.size() == 1)
        held.seen(parent_directory(std::string(sources.files[0])), sources.dir_seen);
    if (target.kind == Target::directory) held.seen(target.host_path, target.seen);
    if (target.kind == Target::file) held.seen(parent_directory(target.host_path), target.seen);
    struct stat source_dir {};
    bool source_dir_known = false;
    if (listed)
        if (Result<HeldDir> dir = held.open(sources.all.dir()); dir.ok())
            source_dir_known = ::fstat(dir.value()->get(), &source_dir) == 0;
    const CopyContext context{
        drives.case_listing(), held, cancelled, source_dir_known ? &source_dir : nullptr,
        streams.meter,         form};
    CopyBatch copies(context, listed);
    if (listed) batch.reserve(kBatchFiles); // as the batch's own room
    // A target directory that held nothing when a listing's copies began holds only what they
    // put there, unless another program writes there meanwhile (a copy then never takes the
    // place of its file: linking it in fails): a name this command has not written is free
    // without a look at the directory.
    const bool target_was_empty =
        listed && (target.kind == Target::directory || target.kind == Target::renamed) &&
        holds_nothing(target.host_path);
    std::size_t copied = 0, matched = 0;
    bool stopped = false;
    auto settle = [&] {
        const SettledFiles settled = settle_files(copies, batch, streams);
        copied += settled.copied;
        stopped = stopped || settled.interrupted;
        batch.clear();
    };
    // The files this command writes, each with the copy that went there: a second source
    // that lands on one of them (names that differ only in letter case, a link to another
    // target) would take the place of the first. In bounded memory: a filter of every written
    // path says "certainly not written" for nearly every file. Only the copies that cannot be
    // found again from their source's name are recorded (written through a link, to a file
    // target, from a name that is not UTF-8), with the sources that wrote nothing or wrote
    // elsewhere. On a "maybe" a copy of this command is either waiting in the batch or in
    // place, so a target that was not there is free unless the batch holds it; a plain copy
    // from the source directory went to its folded name in the target directory, so for one
    // that was there the first earlier source of that folded name, in the listing's order, is
    // the one that wrote it.
    struct Written {
        std::string source, file;
    };
    FoldedNameFilter written_filter;
    // The target directory's listing leaves the names the filter holds to it.
    const ListingCover cover(drives.case_listing(), written_filter);
    std::map<std::string, Written> written_elsewhere;
    std::set<std::string> not_plain; // names of the source directory
    std::set<std::string> dirs;      // where the renames happen
    auto key_of = [](const std::string& file) {
        std::size_t name_at = file.find_last_of('/') + 1;
        return file.substr(0, name_at) + folded_name(file.substr(name_at));
    };
    // The copy waiting in the batch (before the one added last) that goes to key.
    auto in_batch = [&](const std::string& key, Written& first) {
        std::size_t next = 0;
        for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
            if (!batch[i].result.ok()) continue;
            const std::string& file = copies.at(next++).target();
            if (key_of(file) == key) {
                first = {batch[i].source, file};
                return true;
            }
        }
        return false;
    };
    auto written_plain = [&](const std::string& folded, const std::string& current,
                             Written& first) {
        DirectoryFiles again = sources.all;
        const std::string name = again.first_before(current, [&](std::string_view name) {
            return folded_name(name) == folded && !not_plain.count(std::string(name));
        });
        if (!name.empty()) {
            first.source = sources.path(name);
            Result<std::string> file = path_in(drives, target.host_path, base_name(first.source));
            if (file.ok()) {
                first.file = file.value();
                return true;
            }
            first.source = file.failure().doing;
            return true;
        }
        // Not known to be free: refused rather than risk replacing a copy made just before.
        first.file.clear();
        first.source = std::strerror(again.error());
        return again.error() != 0;
    };
    auto prepare = [&](BatchedFile& item, const std::string& name) {
        if (target.kind == Target::null_device) {
            item.to = "NUL";
            item.result = read_through(item.source, context, listed);
            return;
        }
        bool new_name = false;
        if (target.kind == Target::directory || target.kind == Target::renamed) {
            const std::string from = base_name(item.source);
            const std::string called = target.kind == Target::renamed
                                           ? name_from_pattern(target.pattern, utf8_name(from))
                                           : from;
            const std::string free_path = join_path(target.host_path, utf8_name(called));
            const bool free = target_was_empty && !written_filter.may_hold(key_of(free_path));
            new_name = free;
            Result<std::string> to =
                called.find_first_not_of('.') == std::string::npos
                    ? Result<std::string>(
                          copy_refused("the target " + target.pattern + " makes no name of it"))
                : free ? Result<std::string>(free_path)
                       // A copy of one file: the directory as the mapping saw it just before.
                       : path_in(drives, target.host_path, called, &new_name,
                                 listed ? nullptr : &target.seen);
            if (!to.ok()) {
                item.to = join_path(target.host_path, called);
                item.result = to.failure();
                not_plain.insert(name);
                return;
            }
            item.to = to.value();
        } else {
            item.to = target.host_path;
        }
        item.result = copies.add(item.source, item.to, listed, new_name);
        if (!item.result.ok()) {
            not_plain.insert(name);
            return;
        }
        const std::string& file = copies.last().target();
        const std::size_t name_at = file.find_last_of('/') + 1;
        const std::string key = key_of(file);
        if (written_filter.may_hold(key)) {
            Written first;
            auto exact = written_elsewhere.find(key);
            if (exact != written_elsewhere.end()) first = exact->second;
            bool taken = exact != written_elsewhere.end() || in_batch(key, first);
            if (!taken && copies.last().replaces() && !sources.all.dir().empty() &&
                target.kind == Target::directory && item.to.find_last_of('/') + 1 == name_at &&
                item.to.compare(0, name_at, file, 0, name_at) == 0)
                taken = written_plain(key.substr(name_at), name, first);
            if (taken) {
                copies.drop_last();
                not_plain.insert(name);
                item.result = copy_refused(
                    first.file.empty()
                        ? "cannot list " + sources.all.dir() +
                              " again to tell whether this command copied there before: " +
                              first.source
                        : "this command already copied " + first.source + " there");
                if (!first.file.empty()) item.to = first.file;
                return;
            }
        }
        written_filter.insert(key);
        if (target.kind != Target::directory || file != item.to || !is_utf8(name) ||
            sources.all.dir().empty()) {
            written_elsewhere.try_emplace(key, Written{item.source, file});
            not_plain.insert(name);
        }
        dirs.insert(name_at > 1 ? file.substr(0, name_at - 1) : "/");
    };
    do {
        for (std::string_view listed : sources.files) {
            const std::string name(listed);
            ++matched;
            const std::string source = sources.path(name);
            batch.emplace_back().source = source;
            prepare(batch.back(), name);
            // Out of file descriptors with copies waiting: putting those in place closes theirs.
            if (out_of_descriptors(batch.back().result) && batch.size() > 1) {
                batch.pop_back();
                settle();
                if (stopped) break;
                batch.emplace_back().source = source;
                not_plain.erase(name);
                prepare(batch.back(), name);
            }
            // Ctrl+C ends the whole command.
            if (batch.back().result.interrupted() || batch.size() >= kBatchFiles ||
                copies.bytes() >= kBatchBytes || copies.full())
                settle();
            if (stopped) break;
        }
    } while (!stopped && sources.rest.next(sources.files));
    settle();
    // A listing that failed midway: the files it did not reach were not copied.
    const bool listed_whole = stopped || sources.rest.error() == 0;
    if (!listed_whole) streams.complain(listing_problem(sources.rest.error(), source_operand));
    // Only then are the renames themselves on the disk, and the copies done.
    if (copied > 0)
        for (const std::string& dir : dirs)
            if (Result<> synced = sync_directory(dir, held, copies.linked()); !synced.ok()) {
                streams.complain("Cannot make the copies in " + dir +
                                 " durable: " + std::strerror(synced.failure().system_error));
                print_count(streams, copied);
                return 1;
            }
    print_count(streams, copied);
    return copied == matched && listed_whole ? 0 : 1;
}

} // namespace marloven
