// Key events to keystrokes: scan codes for extended keys, code page 437 for characters.
#include "services/host/win32/console_keys.h"

#include <windows.h>

#include "services/host/win32/wide_text.h"

namespace marloven {

namespace {

constexpr char16_t kCtrlS = 0x13;

// The PC scan code of an extended key, for a console that gives no scan code with it.
unsigned scan_of_virtual_key(unsigned vk) {
    switch (vk) {
    case VK_HOME: return 0x47;
    case VK_UP: return 0x48;
    case VK_PRIOR: return 0x49;
    case VK_LEFT: return 0x4B;
    case VK_RIGHT: return 0x4D;
    case VK_END: return 0x4F;
    case VK_DOWN: return 0x50;
    case VK_NEXT: return 0x51;
    case VK_INSERT: return 0x52;
    case VK_DELETE: return 0x53;
    case VK_F11: return 0x85;
    case VK_F12: return 0x86;
    default: return vk >= VK_F1 && vk <= VK_F10 ? 0x3B + (vk - VK_F1) : 0;
    }
}

bool modifier_only(unsigned vk) {
    switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU: return true;
    default: return false;
    }
}

} // namespace

KeyAction translate_key(const KeyEvent& e, std::string& key) {
    if (!e.down) return KeyAction::none;
    if (e.vk == VK_PAUSE || e.ch == kCtrlS) return KeyAction::pause;
    if (e.ch != 0) {
        if (e.ch >= 0xD800 && e.ch <= 0xDBFF) return KeyAction::none; // its pair follows
        int code = cp437_of_utf16(e.ch);
        key.assign(1, static_cast<char>(code >= 0 ? code : '?'));
        return KeyAction::key;
    }
    // Wine gives Escape without its character.
    if (e.vk == VK_ESCAPE) {
        key.assign(1, '\x1b');
        return KeyAction::key;
    }
    if (modifier_only(e.vk)) return KeyAction::none;
    unsigned scan = scan_of_virtual_key(e.vk);
    if (scan == 0) scan = e.scan;
    // Neither key nor scan code (Home and End of some terminals under Wine): nothing to
    // report.
    if (scan == 0) return KeyAction::none;
    key.assign({'\0', static_cast<char>(scan)});
    return KeyAction::key;
}

} // namespace marloven
