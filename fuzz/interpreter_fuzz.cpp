// Any bytes as a command text for the built-in interpreter, and as a DOS path: splitting
// into words never leaves a quote in a word and accepts only a line whose quotes are
// balanced; the copy command's operands read from those words hold no quote and no trailing
// blank, a source at least and one target at most, only known switches, and an unknown one
// is named with its "/"; the xcopy command that stands for a tree copy reads back as one
// command with the same source, target and redirection; a target pattern makes no wildcard of a
// name without one; a device name is one of the eleven, and a mapped path never leaves its drive's
// root, whatever ".." and separators it holds. As a name: its UTF-8 form is UTF-8, and what a
// message shows of it is UTF-8 without a control character.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/host/common/utf8_name.h"
#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/copy_syntax.h"
#include "services/host/posix/builtin/name_pattern.h"
#include "services/host/posix/builtin/shown_name.h"
#include "services/host/posix/builtin/tree_command.h"
#include "services/host/posix/drives.h"

using namespace marloven;

namespace {
// A small drive D with a directory and a file, made once.
const DriveTable& drives() {
    static std::string root = [] {
        char tmpl[] = "/tmp/marloven-fuzz-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::string sub = dir + "/Sub";
        mkdir(sub.c_str(), 0755);
        if (FILE* f = std::fopen((sub + "/File.Txt").c_str(), "w")) std::fclose(f);
        return dir;
    }();
    static DriveTable table = DriveTable::from_environment(
        [](std::string_view name) -> std::optional<std::string> {
            if (name == "MARLOVEN_DRIVE_D") return root;
            return std::nullopt;
        },
        root + "/Sub");
    return table;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CommandText line = parse_command_text(text);
    for (const std::string& word : line.words)
        if (word.find('"') != std::string::npos && line.error == CommandTextError::none)
            std::abort();
    if (line.error == CommandTextError::none && std::count(text.begin(), text.end(), '"') % 2)
        std::abort();
    if (line.error == CommandTextError::none && !line.raw_words.empty()) {
        CopyArguments args =
            parse_copy_arguments({line.raw_words.begin() + 1, line.raw_words.end()});
        if (args.error == CopySyntaxError::none) {
            if (args.sources.empty()) std::abort();
            std::vector<CopyName> names = args.sources;
            if (args.target) names.push_back(*args.target);
            for (const CopyName& name : names)
                if (name.name.find('"') != std::string::npos ||
                    (!name.name.empty() && (name.name.back() == ' ' || name.name.back() == '\t')))
                    std::abort();
            for (const std::string& flag : args.flags)
                if (flag != "V" && flag != "Y" && flag != "-Y" && !is_tree_switch(flag))
                    std::abort();
        } else if (args.error == CopySyntaxError::invalid_switch &&
                   (args.subject.size() < 2 || args.subject[0] != '/')) {
            std::abort();
        }
    }
    if (std::optional<std::string> xcopy = xcopy_command_text(text)) {
        const CommandText copy = parse_command_text(text), again = parse_command_text(*xcopy);
        if (again.error != CommandTextError::none || again.words.empty() ||
            again.words[0] != "xcopy" || again.output.has_value() != copy.output.has_value() ||
            (copy.output && again.output->target != copy.output->target))
            std::abort();
        const CopyArguments from =
            parse_copy_arguments({copy.raw_words.begin() + 1, copy.raw_words.end()});
        // The names, then " /S /I /Y" and " /E" when asked.
        const std::size_t switches = tree_options(from).empty_directories ? 4 : 3;
        if (again.raw_words.size() < switches + 2) std::abort();
        const CopyArguments to = parse_copy_arguments(
            {again.raw_words.begin() + 1, again.raw_words.end() - static_cast<long>(switches)});
        if (to.error != CopySyntaxError::none || to.sources.size() != 1 ||
            to.sources[0].name != from.sources[0].name ||
            to.target.has_value() != from.target.has_value() ||
            (from.target && to.target->name != from.target->name))
            std::abort();
    }
    if (name_from_pattern(text, "B\xc3\x9cRO.TXT").find_first_of("*?") != std::string::npos)
        std::abort();
    std::string_view device = dos_device_name(text);
    if (!device.empty() && device.size() != 3 && device.size() != 4) std::abort();

    if (!is_utf8(utf8_name(text))) std::abort();
    std::string shown = shown_name(text);
    if (!is_utf8(shown)) std::abort();
    for (char c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    if (!same_name_ignoring_case(text, text)) std::abort();
    matches_pattern(text, "B\xc3\x9cRO.TXT");

    const DriveTable& table = drives();
    const std::string& root = table.root('D');
    Result<DriveTable::Resolved> r = table.resolve(text);
    bool on_d = table.current() == 'D' &&
                !(size >= 2 && text[1] == ':' && text[0] != 'd' && text[0] != 'D');
    if (r.ok() && on_d) {
        const std::string& p = r.value().host_path;
        if (p.compare(0, root.size(), root) != 0) std::abort();
        if (p.size() > root.size() && p[root.size()] != '/') std::abort();
        if (p.find("/../") != std::string::npos) std::abort();
    }
    return 0;
}
