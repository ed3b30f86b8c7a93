// Console key events (ReadConsoleInputW) as keystrokes: an ordinary key as its code page 437
// character, a cursor, editing or function key as code 0 and its PC scan code. Ctrl+S and
// the Pause key are pause requests. Modifier keys alone and key releases are nothing.
#pragma once

#include <string>

namespace marloven {

// The fields of a KEY_EVENT_RECORD that decide the keystroke.
struct KeyEvent {
    bool down = true;
    unsigned vk = 0;   // wVirtualKeyCode
    unsigned scan = 0; // wVirtualScanCode
    char16_t ch = 0;   // uChar.UnicodeChar
};

enum class KeyAction { none, key, pause };

// What one event means; key holds the keystroke for KeyAction::key.
KeyAction translate_key(const KeyEvent& event, std::string& key);

} // namespace marloven
