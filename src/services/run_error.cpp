#include "services/run_error.h"

#include <cstdio>
#include <string_view>

namespace marloven {

const char* error_message(int number) {
    switch (number) {
    case 5: return "Illegal function call";
    case 7: return "Out of memory";
    case 14: return "Out of string space";
    case 24: return "Device timeout";
    case 25: return "Device fault";
    case 53: return "File not found";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 62: return "Input past end of file";
    case 64: return "Bad file name";
    case 67: return "Too many files";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 72: return "Disk-media error";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    default: return "Unprintable error";
    }
}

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
