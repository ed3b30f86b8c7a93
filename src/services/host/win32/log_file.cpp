#include "services/host/win32/log_file.h"

#include <windows.h>

#include <mutex>

#include "services/host/win32/handle.h"
#include "services/host/win32/wide_text.h"

namespace marloven {

namespace {
bool same_file(HANDLE held, const std::u16string& path) {
    Handle named(CreateFileW(wide(path), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return named && GetFileInformationByHandle(held, &a) &&
           GetFileInformationByHandle(named.get(), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Appends whole (one line) to the file at path as the header says: 0 or the system's error.
DWORD append_whole(const std::string& path, const std::string& whole, std::uint64_t max_bytes) {
    const std::u16string name = utf16_of_text(path);
    const std::u16string rotated = utf16_of_text(path + ".1");
    for (int tries = 0; tries < 16; ++tries) {
        Handle file(CreateFileW(wide(name), GENERIC_READ | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return GetLastError();
        OVERLAPPED whole_file{};
        if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file))
            return GetLastError();
        if (!same_file(file.get(), name)) continue; // renamed away meanwhile
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
        const auto had = static_cast<std::uint64_t>(size.QuadPart);
        if (max_bytes != 0 && had > 0 && had + whole.size() > max_bytes) {
            if (!MoveFileExW(wide(name), wide(rotated), MOVEFILE_REPLACE_EXISTING))
                return GetLastError();
            continue; // a new file at the path; closing the old one lets the lock go
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), whole.data(), static_cast<DWORD>(whole.size()), &written,
                       nullptr))
            return GetLastError();
        if (written != whole.size()) {
            // A part of a line (a full disk): taken back, so that the log holds whole lines.
            FILE_END_OF_FILE_INFO end{};
            end.EndOfFile = size;
            SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end);
            return ERROR_DISK_FULL;
        }
        return 0;
    }
    return ERROR_BUSY;
}

struct SignalLine {
    std::mutex lock;
    std::string path, before_signal;
    std::uint64_t max_bytes = 0;
};
// Never destroyed: the control handler may run until the process has ended.
SignalLine& g_signal_line = *new SignalLine;

std::string time_now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char text[32];
    wsprintfA(text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
              t.wSecond);
    return text;
}

std::string system_message(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = size ? utf8_of_utf16(u16(text, size)) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}
} // namespace

Result<> Win32LogFiles::append_line(const std::string& path, std::string_view line,
                                    std::uint64_t max_bytes) {
    std::string whole(line);
    whole += '\n';
    if (const DWORD error = append_whole(path, whole, max_bytes); error != 0)
        return Failure::error(kDeviceIOError, static_cast<int>(error),
                              path + ": " + system_message(error));
    return {};
}

void Win32LogFiles::set_signal_line(const std::string& path, std::string_view before_signal,
                                    std::uint64_t max_bytes) {
    std::lock_guard<std::mutex> held(g_signal_line.lock);
    g_signal_line.path = path;
    g_signal_line.before_signal = before_signal;
    g_signal_line.max_bytes = max_bytes;
}

void append_signal_line_now(const char* event) {
    std::lock_guard<std::mutex> held(g_signal_line.lock);
    if (g_signal_line.path.empty()) return;
    append_whole(g_signal_line.path, time_now() + " " + g_signal_line.before_signal + event + "\n",
                 g_signal_line.max_bytes);
}

} // namespace marloven
