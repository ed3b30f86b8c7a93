// Console key events as keystrokes, with the events Wine gives in a terminal.
#include <gtest/gtest.h>
#include <windows.h>

#include "services/host/win32/console_keys.h"

namespace marloven {
namespace {

// Runs one console event per row through translate_key and checks the action and, for a keystroke,
// the bytes written to key. A character becomes one code page 437 byte, or "?" when that code page
// lacks it; an arrow or function key becomes a zero byte and its scan code. Releases and lone
// modifiers give nothing, while Ctrl+S and Pause ask for a pause.
struct Case {
    const char* what;
    KeyEvent event;
    KeyAction action;
    std::string key;
};

TEST(ConsoleKeys, EventTable) {
    // A missing scan code is made up from the virtual key: F10 with 0 still gives 0x44. Two-byte
    // keys are built with their length, since a string made from the literal alone would end at
    // its leading zero and be empty.
    const Case cases[] = {
        {"a letter", {true, 'A', 0x1E, u'a'}, KeyAction::key, "a"},
        {"its release", {false, 'A', 0x1E, u'a'}, KeyAction::none, ""},
        {"a letter of code page 437", {true, 0xDE, 0x28, u'\u00e4'}, KeyAction::key, "\x84"},
        {"no code page 437 letter", {true, 0x45, 0x12, u'\u20ac'}, KeyAction::key, "?"},
        {"Enter", {true, VK_RETURN, 0x1C, u'\r'}, KeyAction::key, "\r"},
        {"Escape without its character", {true, VK_ESCAPE, 0x01, 0}, KeyAction::key, "\x1b"},
        {"up", {true, VK_UP, 0x48, 0}, KeyAction::key, std::string("\0\x48", 2)},
        {"F1", {true, VK_F1, 0x3B, 0}, KeyAction::key, std::string("\0\x3b", 2)},
        {"F10 without a scan code", {true, VK_F10, 0, 0}, KeyAction::key, std::string("\0\x44", 2)},
        {"Delete without a scan code",
         {true, VK_DELETE, 0, 0},
         KeyAction::key,
         std::string("\0\x53", 2)},
        {"an unknown key with its scan code",
         {true, 0xE9, 0x59, 0},
         KeyAction::key,
         std::string("\0\x59", 2)},
        {"Home from some terminals", {true, 0, 0, 0}, KeyAction::none, ""},
        {"Shift alone", {true, VK_SHIFT, 0x2A, 0}, KeyAction::none, ""},
        {"Ctrl alone", {true, VK_CONTROL, 0x1D, 0}, KeyAction::none, ""},
        {"Ctrl+S", {true, 'S', 0x1F, u'\x13'}, KeyAction::pause, ""},
        {"Pause", {true, VK_PAUSE, 0x45, 0}, KeyAction::pause, ""},
        {"first half of a pair", {true, 0, 0, char16_t(0xD83D)}, KeyAction::none, ""},
    };
    for (const Case& c : cases) {
        std::string key;
        EXPECT_EQ(translate_key(c.event, key), c.action) << c.what;
        if (c.action == KeyAction::key) {
            EXPECT_EQ(key, c.key) << c.what;
        }
    }
}

} // namespace
} // namespace marloven
