#include "services/run_error.h"

#include <cstdio>
#include <string_view>

namespace marloven {

std::string location_text(const Place& where) {
    // The file number is a 16-bit FNV-1a hash of the source file's base name, so the
    // same place gives the same location in every build.
    std::string_view path = where.file;
    if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 16777619u;
    }
    unsigned segment = (hash ^ (hash >> 16)) & 0xFFFFu;
    unsigned offset = where.line & 0xFFFFu;
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
    return text;
}

} // namespace marloven
