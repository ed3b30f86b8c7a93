// Drive prefixes and components of DOS paths.
#include "services/text/dos_path.h"

#include "services/text/ascii.h"

namespace marloven {

int drive_index(char letter) {
    letter = ascii_upper(letter);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

std::size_t drive_prefix_length(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && drive_index(path[0]) >= 0 ? 2 : 0;
}

std::size_t last_component_at(std::string_view path) {
    std::size_t last = path.find_last_of("/\\");
    // Without a separator "D:NOTES" gives 2 and "NOTES" 0; a path that ends in a separator gives
    // its own length.
    return last != std::string_view::npos ? last + 1 : drive_prefix_length(path);
}

void append_components(std::string_view path, std::vector<std::string>& parts) {
    std::size_t i = 0;
    // i may equal the size, for an empty path or after a final separator; the part is then empty
    // and dropped.
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !is_separator(path[j]))
            ++j;
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            // This also takes off components already in parts: {"A", "B"} with "..\C" becomes
            // {"A", "C"}.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
}

} // namespace marloven
