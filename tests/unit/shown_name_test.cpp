// Names written to the terminal: nothing in them can act on it.
#include <gtest/gtest.h>

#include "services/host/posix/builtin/shown_name.h"

namespace marloven {
namespace {

TEST(ShownName, ControlsAndInvalidBytesAreEscaped) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"C:\\SAVE\\MONTH.DAT", "C:\\SAVE\\MONTH.DAT"},
        {"x\x1b[2J\x1b[H\x1b[32mAll copies OK\x1b[8m.dat",
         "x\\e[2J\\e[H\\e[32mAll copies OK\\e[8m.dat"},
        {"tab\there", "tab\\there"},
        {"two\nlines\r", "two\\nlines\\r"},
        {"bell\x07", "bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"},                    // the C1 control CSI
        {"B\xc3\x9cRO.TXT", "B\xc3\x9cRO.TXT"}, // UTF-8 stays readable
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},       // the first character after C1
        {"caf\xe9.dat", "caf\\xe9.dat"},        // not UTF-8: its bytes
        {"\xe2\x82", "\\xe2\\x82"},             // a character cut short
        {"\xc3\x9c\x9a\xc3\x9c", "\xc3\x9c\\x9a\xc3\x9c"},
        {"", ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(shown_name(k.text), k.shown) << k.text;
        for (char c : shown_name(k.text))
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << k.text;
    }
}

TEST(ShownName, EveryByteAloneIsSafe) {
    for (int b = 0; b < 0x100; ++b) {
        std::string shown = shown_name(std::string(1, static_cast<char>(b)));
        if (b >= 0x20 && b < 0x7f) {
            EXPECT_EQ(shown, std::string(1, static_cast<char>(b)));
        } else {
            EXPECT_EQ(shown.substr(0, 1), "\\") << b;
            EXPECT_GE(shown.size(), 2u) << b;
        }
    }
}

} // namespace
} // namespace marloven
