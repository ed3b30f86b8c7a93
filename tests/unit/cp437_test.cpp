// The code page 437 glyph table: a few glyphs a reader knows, and every upper-half glyph
// typed at the keyboard giving back its own code.
#include <gtest/gtest.h>

#include <set>

#include "services/host/common/cp437.h"

namespace marloven {
namespace {

TEST(Cp437, GlyphsOfTheCodeChart) {
    const std::pair<int, std::string_view> cases[] = {
        {0x00, " "}, {0x04, "\u2666"}, {0x20, " "},      {0x41, "A"},      {0x7F, "\u2302"},
        {0x80, "Ç"}, {0xB3, "\u2502"}, {0xDB, "\u2588"}, {0xE1, "\u00df"}, {0xFF, "\u00a0"},
    };
    for (const auto& [code, glyph] : cases)
        EXPECT_EQ(cp437_glyph(static_cast<std::uint8_t>(code)), glyph) << code;
}

TEST(Cp437, EveryUpperGlyphIsDistinctAndReadsBack) {
    std::set<std::string_view> seen;
    for (int code = 128; code < 256; ++code) {
        std::string_view glyph = cp437_glyph(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(glyph).second) << code;
        EXPECT_EQ(cp437_from_utf8(glyph), code) << code;
    }
    EXPECT_EQ(cp437_from_utf8("a"), 'a');
    EXPECT_EQ(cp437_from_utf8("\u20ac"), -1); // the euro sign is not in code page 437
}

} // namespace
} // namespace marloven
