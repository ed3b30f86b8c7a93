// Local time and sleeps that a Ctrl+C cuts short.
#include "services/host/win32/clock.h"

#include <windows.h>

#include "services/host/win32/signals.h"

namespace marloven {

LocalTime Win32Clock::local_time() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::int64_t Win32Clock::steady_ms() {
    return static_cast<std::int64_t>(GetTickCount64());
}

void Win32Clock::sleep_ms(int ms) {
    screen_.flush();
    WaitForSingleObject(break_event(), static_cast<DWORD>(ms));
}

} // namespace marloven
