// The UTF-8 form of DOS names and the case rule for names.
#include <gtest/gtest.h>

#include <utility>

#include "services/host/common/cp437.h"
#include "services/host/common/utf8_name.h"

namespace marloven {
namespace {

TEST(Utf8Name, ValidUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"MONTH.DAT", true},
        {"B\xc3\x9cRO.TXT", true},               // BÜRO.TXT
        {"\xe2\x82\xac \xf0\x9f\x98\x80", true}, // euro sign, an emoji
        {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF
        {"B\x9aRO.TXT", false},                  // code page 437
        {"B\xdcRO.TXT", false},                  // ISO 8859-1
        {"\xc3", false},                         // cut short
        {"\xc0\xaf", false},                     // overlong "/"
        {"\xe0\x80\xaf", false},                 // overlong "/"
        {"\xed\xa0\x80", false},                 // a surrogate
        {"\xf4\x90\x80\x80", false},             // above U+10FFFF
        {"\x80", false},                         // a lone continuation byte
        {"\xfe\xff", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(is_utf8(k.bytes), k.valid) << k.bytes;
}

TEST(Utf8Name, Cp437UnlessValidUtf8ComponentByComponent) {
    struct Case {
        std::string name, utf8;
    } cases[] = {
        {"MONTH.DAT", "MONTH.DAT"},
        {"B\x9aRO.TXT", "B\xc3\x9cRO.TXT"},                       // BÜRO.TXT
        {"B\xc3\x9cRO.TXT", "B\xc3\x9cRO.TXT"},                   // already UTF-8
        {"B\xdcRO.TXT", "B\xe2\x96\x84RO.TXT"},                   // 0xDC is ▄ in code page 437
        {"\x8eRGER\\\xe4\xe5", "\xc3\x84RGER\\\xce\xa3\xcf\x83"}, // ÄRGER\Σσ
        {"C:\\\xc3\x9c"
         "BER/B\x9aRO",
         "C:\\\xc3\x9c"
         "BER/B\xc3\x9cRO"},  // each on its own
        {"\xff", "\xc2\xa0"}, // 0xFF: no-break space
        {"a\\", "a\\"},
        {"", ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(utf8_name(k.name), k.utf8) << k.name;
        EXPECT_TRUE(is_utf8(utf8_name(k.name))) << k.name;
    }
    // Every byte from 0x80 up becomes its code page 437 glyph (0xFF is never UTF-8).
    for (int code = 0x80; code < 0x100; ++code) {
        std::string name = "A" + std::string(1, static_cast<char>(code)) + "\xff";
        EXPECT_EQ(utf8_name(name), "A" + std::string(cp437_glyph(static_cast<std::uint8_t>(code))) +
                                       std::string(cp437_glyph(0xFF)))
            << code;
    }
}

TEST(Utf8Name, CaseRuleTakesAsciiAndTheCp437LettersWithAPartner) {
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"MONTH.DAT", "month.dat", true},
        {"B\xc3\x9cRO.TXT", "b\xc3\xbcro.txt", true}, // BÜRO / büro
        {"\xc3\x87\xc3\x89\xc3\x84\xc3\x85\xc3\x86\xc3\x96\xc3\x91",
         "\xc3\xa7\xc3\xa9\xc3\xa4\xc3\xa5\xc3\xa6\xc3\xb6\xc3\xb1", true},
        // DOS upper-cases only the accented Latin letters: Σ.TXT and σ.TXT are two files.
        {"\xce\xa3.TXT", "\xcf\x83.TXT", false}, // Σ / σ
        {"\xce\xa6", "\xcf\x86", false},         // Φ / φ
        {"\xc3\xa1", "\xc3\x81", false},         // á has no partner in the code page
        {"stra\xc3\x9f"
         "e",
         "STRASSE", false}, // nor ß
        {"B\xc3\x9cRO", "BURO", false},
        {"B\x9aRO", "b\x9aro", true}, // invalid bytes compare as they are
        {"B\x9aRO", "B\x81RO", false},
        {"\x9a", "\xc3\x9c", false},
        {"abc", "abcd", false},
        {"", "", true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(same_name_ignoring_case(k.a, k.b), k.same) << k.a << " vs " << k.b;
        EXPECT_EQ(same_name_ignoring_case(k.b, k.a), k.same) << k.b << " vs " << k.a;
        EXPECT_EQ(folded_name(k.a) == folded_name(k.b), k.same) << k.a << " vs " << k.b;
    }
}

TEST(Utf8Name, FoldedNameIsTheKeyOfEverySpelling) {
    EXPECT_EQ(folded_name("B\xc3\x9cRO.TXT"), "b\xc3\xbcro.txt");
    EXPECT_EQ(folded_name("\xc3\x84\xce\xa3\xce\xa6 \xc3\x81"),
              "\xc3\xa4\xce\xa3\xce\xa6 \xc3\x81");
    EXPECT_EQ(folded_name("B\x9aRO"), "b\x9aro"); // bytes that are not UTF-8 stay
    EXPECT_EQ(folded_name(""), "");
}

TEST(Utf8Name, Cp437CharactersMatchOnlyTheirDosCaseTwin) {
    // The letters that the DOS upper-case table of code page 437 maps (0x80-0xA5), by code.
    const std::pair<int, int> twins[] = {{0x80, 0x87}, {0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84},
                                         {0x8F, 0x86}, {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}};
    auto are_twins = [&](int a, int b) {
        for (auto [upper, lower] : twins)
            if ((a == upper && b == lower) || (a == lower && b == upper)) return true;
        return false;
    };
    for (int code = 0x80; code < 0x100; ++code)
        for (int other = 0x80; other < 0x100; ++other) {
            const std::string a = "F" + std::string(cp437_glyph(static_cast<std::uint8_t>(code)));
            const std::string b = "f" + std::string(cp437_glyph(static_cast<std::uint8_t>(other)));
            EXPECT_EQ(same_name_ignoring_case(a, b), code == other || are_twins(code, other))
                << std::hex << code << " vs " << other;
        }
}

TEST(Utf8Name, PrefixNeverCutsACharacter) {
    const std::string u = "\xc3\x9c";        // Ü, two bytes
    const std::string euro = "\xe2\x82\xac"; // three bytes
    EXPECT_EQ(utf8_prefix("abc", 5), "abc");
    EXPECT_EQ(utf8_prefix("abcdef", 3), "abc");
    EXPECT_EQ(utf8_prefix("a" + u + "b", 2), "a");
    EXPECT_EQ(utf8_prefix("a" + u + "b", 3), "a" + u);
    EXPECT_EQ(utf8_prefix(euro + euro, 5), euro);
    EXPECT_EQ(utf8_prefix(euro + euro, 6), euro + euro);
    EXPECT_EQ(utf8_prefix("a\x9a\x9a", 2), "a\x9a"); // a byte that is no character is one
}

} // namespace
} // namespace marloven
