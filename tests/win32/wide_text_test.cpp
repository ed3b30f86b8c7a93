// Texts as UTF-16 for a wide-character system interface by the name rule (valid UTF-8 as it
// is, any other component as code page 437); screen cells as their glyphs; system text back
// as UTF-8.
#include <gtest/gtest.h>

#include "services/host/win32/wide_text.h"

namespace marloven {
namespace {

TEST(WideText, ValidUtf8IsTakenAsUtf8) {
    EXPECT_EQ(utf16_of_text("copy A.DAT B.DAT > NUL"), u"copy A.DAT B.DAT > NUL");
    EXPECT_EQ(utf16_of_text("C:\\DATEN\\\xc3\x84RGER.TXT"), u"C:\\DATEN\\\u00c4RGER.TXT");
    EXPECT_EQ(utf16_of_text("\xe2\x82\xac"), u"\u20ac");
    EXPECT_EQ(utf16_of_text("\xf0\x9f\x98\x80"), u"\U0001F600"); // a surrogate pair
    EXPECT_EQ(utf16_of_text(""), u"");
}

TEST(WideText, AnyOtherTextIsCodePage437) {
    // 0x8E is Ä in code page 437, 0x81 ü; the bytes below 128 (a tab among them) stay.
    EXPECT_EQ(utf16_of_text("\x8eRGER.TXT"), u"\u00c4RGER.TXT");
    EXPECT_EQ(utf16_of_text("m\x81hle\tx"), u"m\u00fchle\tx");
    EXPECT_EQ(utf16_of_text("\xe1"), u"\u00df"); // ß; a lone lead byte is not UTF-8
}

TEST(WideText, EachComponentByItself) {
    // One component in UTF-8, the next in code page 437: both become the same letter.
    EXPECT_EQ(utf16_of_text("C:\\M\xc3\xbcll\\M\x81ll.txt"), u"C:\\M\u00fcll\\M\u00fcll.txt");
    EXPECT_EQ(utf16_of_text("copy d:\\src\\M\x81ll.txt D:\\Save > NUL"),
              u"copy d:\\src\\M\u00fcll.txt D:\\Save > NUL");
}

TEST(WideText, ScreenCellsAreGlyphs) {
    EXPECT_EQ(utf16_of_glyphs(std::string_view("\x04", 1)), u"\u2666");
    EXPECT_EQ(utf16_of_glyphs(std::string_view("\0A\x01\xdb\xff", 5)), u" A\u263a\u2588\u00a0");
    EXPECT_EQ(utf16_of_glyphs("\x1b"), u"\u2190"); // never an escape sequence
}

TEST(WideText, SystemTextBackAsUtf8) {
    EXPECT_EQ(utf8_of_utf16(u"C:\\\u00c4RGER"), "C:\\\xc3\x84RGER");
    EXPECT_EQ(utf8_of_utf16(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8_of_utf16(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(utf16_of_text(utf8_of_utf16(u"D:\\\u00fcber\\x")), u"D:\\\u00fcber\\x");
}

TEST(WideText, KeyboardCharactersAsCodePage437) {
    EXPECT_EQ(cp437_of_utf16(u'a'), 'a');
    EXPECT_EQ(cp437_of_utf16(u'\u00e4'), 0x84);
    EXPECT_EQ(cp437_of_utf16(u'\u00a0'), 0xFF);
    EXPECT_EQ(cp437_of_utf16(u'\u20ac'), -1);
    EXPECT_EQ(cp437_of_utf16(char16_t(0xDC00)), -1);
}

} // namespace
} // namespace marloven
