// DOS path syntax, the same on every host: an optional drive prefix ("D:"), "\" or "/"
// between components, a separator at the start for the drive's root, "." for the
// directory itself and ".." for the one above it, never above the root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marloven {

inline constexpr int kDriveCount = 26; // A to Z

constexpr bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// 0 for drive A to 25 for Z, in either letter case; -1 for a byte that names no drive.
int drive_index(char letter);

// The length of the drive prefix at the head of a path: 2 for a letter and ":", else 0.
std::size_t drive_prefix_length(std::string_view path);

// Where the last component of a path begins: after its last separator or drive prefix.
std::size_t last_component_at(std::string_view path);

// Adds the components of a path (without its drive prefix) to parts: "." and empty
// components are dropped, ".." takes the last one off, never more than there are.
void append_components(std::string_view path, std::vector<std::string>& parts);

} // namespace marloven
