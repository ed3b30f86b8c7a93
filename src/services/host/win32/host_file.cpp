// Opening and reading a file named by a DOS path, replacing a small one whole, telling what
// a path names, and the drives' current directories.
#include "services/host/win32/host_file.h"

#include <windows.h>

#include "services/host/win32/error_numbers.h"
#include "services/host/win32/handle.h"
#include "services/host/win32/wide_text.h"
#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {

// Owns the open handle, which closes with the object. A result of 0 bytes means the end of the
// file.
class Win32File final : public HostFile {
  public:
    explicit Win32File(Handle h) : h_(std::move(h)) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        // ReadFile takes a 32-bit count, so a larger request is cut to 0x40000000 bytes; callers
        // must accept fewer bytes than they asked for.
        DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (ReadFile(h_.get(), buffer, want, &got, nullptr)) return std::size_t{got};
        DWORD e = GetLastError();
        // A pipe whose writer has closed reports ERROR_BROKEN_PIPE; that is its normal end, not a
        // failed read.
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return std::size_t{0};
        return Failure::error(read_error_number(e), static_cast<int>(e), "reading");
    }

  private:
    Handle h_;
};

// The letter must be upper case A to Z: bit 0 of the mask is A, so 'C' tests bit 2. Callers
// convert it first.
bool drive_exists(char letter) {
    if (!(GetLogicalDrives() & (1u << (letter - 'A')))) return false;
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

} // namespace

Result<std::unique_ptr<HostFile>> open_dos_file(std::string_view dos_name) {
    // Checked ahead of the open so that an unknown drive gives kDeviceUnavailable; the open's own
    // path error would map to kPathNotFound.
    if (drive_prefix_length(dos_name) && !drive_exists(ascii_upper(dos_name[0])))
        return Failure::error(kDeviceUnavailable, 0, std::string(dos_name));
    // Sharing for writing lets a file be read while another program has it open for writing.
    Handle h(CreateFileW(wide(utf16_of_text(dos_name)), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) {
        DWORD e = GetLastError();
        return Failure::error(open_error_number(e), static_cast<int>(e), std::string(dos_name));
    }
    return std::unique_ptr<HostFile>(std::make_unique<Win32File>(std::move(h)));
}

// The new bytes go to a temporary file in the same directory, which then takes the name over, so
// the old contents stay in place until the move.
Result<> replace_dos_file(std::string_view dos_name, std::string_view bytes) {
    if (drive_prefix_length(dos_name) && !drive_exists(ascii_upper(dos_name[0])))
        return Failure::error(kDeviceUnavailable, 0, std::string(dos_name));
    const std::wstring name(wide(utf16_of_text(dos_name)));
    const std::wstring temporary = name + L".new";
    // The error code comes in as an argument because DeleteFileW can overwrite the thread's last
    // error.
    auto failed = [&](DWORD e, bool made) {
        if (made) DeleteFileW(temporary.c_str());
        return Failure::error(open_error_number(e), static_cast<int>(e), std::string(dos_name));
    };
    {
        // Opened without sharing, so this block must end and close the handle before MoveFileExW
        // can rename the file.
        Handle h(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return failed(GetLastError(), false);
        DWORD written = 0;
        // A short write counts as a failure, and the flush puts the data on disk before the old
        // file is replaced.
        if (bytes.size() > 0xFFFF ||
            !WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size() || !FlushFileBuffers(h.get()))
            return failed(GetLastError(), true);
    }
    if (!MoveFileExW(temporary.c_str(), name.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(GetLastError(), true);
    return {};
}

// Separates "nothing there" from "cannot tell": a missing directory or an empty drive is
// PathKind::missing, while a refusal such as ERROR_ACCESS_DENIED is a failure.
Result<PathKind> dos_path_kind(std::string_view dos_name) {
    if (drive_prefix_length(dos_name) && !drive_exists(ascii_upper(dos_name[0])))
        return PathKind::missing;
    const DWORD attributes = GetFileAttributesW(wide(utf16_of_text(dos_name)));
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::directory : PathKind::file;
    const DWORD e = GetLastError();
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE: return PathKind::missing;
    default:
        return Failure::error(open_error_number(e), static_cast<int>(e), std::string(dos_name));
    }
}

Result<std::string> Win32Drives::current_directory() {
    wchar_t buf[MAX_PATH * 4];
    // A buffer that is too small returns the size needed, hence the test against its length.
    DWORD n = GetCurrentDirectoryW(sizeof buf / sizeof buf[0], buf);
    // A directory without a drive letter (a network path) has no DOS form.
    if (n == 0 || n >= sizeof buf / sizeof buf[0] || n < 3 || buf[1] != L':')
        return Failure::error(kDeviceUnavailable, static_cast<int>(GetLastError()));
    std::string dir = utf8_of_utf16(u16(buf, n));
    dir[0] = ascii_upper(dir[0]);
    // "C:\" keeps its backslash, being exactly 3 long; a longer path loses a trailing one.
    if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    return dir;
}

// The order matters: the current directory is saved before the switch, while it still belongs to
// the drive being left. Leaving "C:\work" for D: sets "=C:" to "C:\work".
Result<> Win32Drives::change_drive(char letter) {
    letter = ascii_upper(letter);
    if (!drive_exists(letter))
        return Failure::error(kDeviceUnavailable, 0, std::string(1, letter) + ":");
    // The drive being left keeps its current directory in its "=L:" entry, as cmd.exe keeps
    // it, so that selecting it again returns there.
    Result<std::string> here = current_directory();
    // A directory with no drive letter has no entry to go in, so it is not saved and the change
    // goes on.
    if (here.ok()) {
        const wchar_t name[] = {L'=', static_cast<wchar_t>(here.value()[0]), L':', 0};
        SetEnvironmentVariableW(name, wide(utf16_of_text(here.value())));
    }
    // Without a backslash, "L:" means that drive's remembered directory, read from its "=L:"
    // entry; "L:\" would select the root instead.
    const wchar_t drive[] = {static_cast<wchar_t>(letter), L':', 0};
    if (!SetCurrentDirectoryW(drive)) {
        DWORD e = GetLastError();
        return Failure::error(drive_error_number(e), static_cast<int>(e),
                              std::string(1, letter) + ":");
    }
    return {};
}

} // namespace marloven
