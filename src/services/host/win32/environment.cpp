// Environment values through GetEnvironmentVariableW.
#include "services/host/win32/environment.h"

#include <windows.h>

#include "services/host/win32/wide_text.h"

namespace marloven {

// The sizing call counts the terminator and the second does not, so the result excludes it. A
// variable set to nothing gives an empty string, an unset one nullopt.
std::optional<std::string> environment_value(std::string_view name) {
    std::u16string wname = utf16_of_text(name);
    DWORD n = GetEnvironmentVariableW(wide(wname), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wide(wname), value.data(), n);
    return utf8_of_utf16(u16(value.data(), n));
}

} // namespace marloven
