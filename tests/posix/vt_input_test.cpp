#include <gtest/gtest.h>

#include "services/host/posix/vt_input.h"

namespace marloven {
namespace {

std::string ext(int scan) {
    return std::string(1, '\0') + static_cast<char>(scan);
}

TEST(KeyDecoder, TerminalSequencesBecomeOneKeystrokeEach) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a", {"a"}},
        {"ab\r", {"a", "b", "\r"}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {ext(0x48), ext(0x50), ext(0x4D), ext(0x4B)}},
        {"\x1bOH\x1b[F\x1b[1~\x1b[4~", {ext(0x47), ext(0x4F), ext(0x47), ext(0x4F)}},
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E)}},
        {"\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {ext(0x3F), ext(0x44), ext(0x85), ext(0x86)}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(0x52), ext(0x53), ext(0x49), ext(0x51)}},
        {"\x1b[1;5A", {ext(0x48)}},             // a modifier does not split the key
        {"\x1b[99~\x1b[?7z", {ext(0), ext(0)}}, // unknown, still one keystroke each
        {"\x1bx", {"\x1b", "x"}},
        {"\xc3\xa9", {"\x82"}}, // é typed in UTF-8 is code page 437 130
        {"\xf5"
         "ab",
         {"\xf5", "a", "b"}},   // a byte that starts no character waits for nothing
        {"x\x13y", {"x", "y"}}, // Ctrl+S is a pause request, not a key
    };
    for (const auto& [bytes, keys] : cases) {
        KeyDecoder d;
        d.feed(bytes);
        d.flush_pending();
        std::vector<std::string> got;
        while (!d.empty())
            got.push_back(d.take());
        EXPECT_EQ(got, keys) << bytes;
    }
}

TEST(KeyDecoder, SequenceSplitAcrossReadsAndALoneEscape) {
    KeyDecoder d;
    d.feed("\x1b");
    EXPECT_TRUE(d.empty());
    d.feed("[2");
    EXPECT_TRUE(d.empty());
    d.feed("4~");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.take(), ext(0x86));
    d.feed("\x1b");
    d.flush_pending();
    EXPECT_EQ(d.take(), "\x1b");
    d.feed("\x13");
    EXPECT_TRUE(d.take_pause_request());
    EXPECT_FALSE(d.take_pause_request());
}

} // namespace
} // namespace marloven
