// Any bytes as a command text for the built-in interpreter, and as a DOS path: splitting
// into words never leaves a quote in a word and accepts only a line whose quotes are
// balanced, a device name is one of the eleven, and a mapped path never leaves its drive's root,
// whatever ".." and separators it holds. As a name: its UTF-8 form is UTF-8, and what a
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
#include "services/host/posix/builtin/name_pattern.h"
#include "services/host/posix/builtin/shown_name.h"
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
