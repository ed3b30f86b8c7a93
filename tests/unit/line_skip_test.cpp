// Each way of passing over lines that are not due, on generated buffers, against the line
// rules applied byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/line_skip.h"
#include "support/schedule_line.h"
#include "support/test_support.h"

namespace marloven {
namespace {

struct Line {
    std::size_t start, end; // end: after its line end bytes
    bool ended;             // a line end and a byte after it lie in the buffer
};

// The buffer's lines by the rules: a line ends at a CR or LF, a CR LF being one line end.
std::vector<Line> lines_of(const std::string& b) {
    std::vector<Line> lines;
    for (std::size_t at = 0; at < b.size();) {
        std::size_t i = at;
        while (i < b.size() && b[i] != '\r' && b[i] != '\n')
            ++i;
        const bool crlf = i + 1 < b.size() && b[i] == '\r' && b[i + 1] == '\n';
        const std::size_t end = std::min(b.size(), i + (crlf ? 2 : 1));
        lines.push_back({at, end, i + 1 < b.size()});
        at = end;
    }
    return lines;
}

// What may be passed over: a whole line, ended inside the buffer, of no NUL or Ctrl-Z, no
// longer than a text may be, not due on the key by the date forms.
bool may_pass(const std::string& b, const Line& l, const std::string& prefix) {
    if (!l.ended) return false;
    std::string_view text(b.data() + l.start, l.end - l.start);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.size() > kLongestText) return false;
    if (text.find('\0') != std::string_view::npos || text.find('\x1a') != std::string_view::npos)
        return false;
    return !testing::form_covers(text.substr(0, 5), prefix);
}

std::vector<std::pair<const char*, line_skip::Skip>> ways() {
    std::vector<std::pair<const char*, line_skip::Skip>> w{{"portable", line_skip::portable}};
    if (line_skip::sse2) w.emplace_back("sse2", line_skip::sse2);
    if (line_skip::avx2 && line_skip::processor_has_avx2()) w.emplace_back("avx2", line_skip::avx2);
    if (line_skip::avx512 && line_skip::processor_has_avx512())
        w.emplace_back("avx512", line_skip::avx512);
    return w;
}

// Lines of every shape: due ones, ones that nearly are, the prefix elsewhere in a line, every
// kind of line end, the odd NUL, Ctrl-Z and a line near the longest a text may be.
std::string generated(unsigned seed, std::size_t size) {
    testing::SeededNumbers next(seed);
    const char* ends[] = {"\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r\n"};
    const char* starts[] = {"12-31", "12-3",  "12-",   "12",    "1",    "",  "x12-31", "\t12-31",
                            "2-31",  "**-31", "12-**", "**-**", "**-3", "*", "*2-31",  "x**-**"};
    const std::string alphabet = "x12-3 \t;*\r\n";
    std::string b;
    while (b.size() < size) {
        std::string line = starts[next(16)];
        for (unsigned n = next(next(8) ? 90 : 300); n; --n)
            line += alphabet[next(next(4) ? 9 : 11)];
        const unsigned kind = next(1000);
        if (kind < 4)
            line.insert(next(static_cast<unsigned>(line.size()) + 1), 1, '\0');
        else if (kind < 6)
            line.insert(next(static_cast<unsigned>(line.size()) + 1), 1, '\x1a');
        else if (kind < 8)
            line = std::string(kLongestText - 70 + next(140), 'z');
        b += line + ends[next(6)];
    }
    b.resize(size);
    return b;
}

TEST(LineSkip, EveryWayPassesOverOnlyWhatMayBePassedAndGetsAsFar) {
    const std::string prefix = "12-31";
    const auto all = ways();
    int checked = 0, far = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const std::string b = generated(seed, seed % 3 ? 3000 + seed * 37 : 70000);
        const std::vector<Line> lines = lines_of(b);
        // From every tenth line start, and from the first ones one by one.
        for (std::size_t from = 0; from < lines.size(); from += from < 8 ? 1 : 10) {
            const char* line = b.data() + lines[from].start;
            const char* end = b.data() + b.size();
            const char* first = all[0].second(line, end, prefix);
            std::size_t i = from;
            while (i < lines.size() && b.data() + lines[i].start < first) {
                ASSERT_TRUE(may_pass(b, lines[i], prefix))
                    << "seed " << seed << " line at " << lines[i].start;
                ++i;
            }
            ASSERT_TRUE(i < lines.size() ? b.data() + lines[i].start == first : first == end)
                << "seed " << seed << ": not a line start";
            // As far as it may, where nothing slows it: up to a due line that follows
            // lines of no NUL or Ctrl-Z and well short of the longest, with two blocks
            // after it.
            std::size_t due = from;
            bool clear = true;
            while (due < lines.size() && may_pass(b, lines[due], prefix)) {
                clear = clear && lines[due].end - lines[due].start < 1000;
                ++due;
            }
            const std::size_t reach = due < lines.size() ? lines[due].start : b.size();
            if (clear && reach + 2 * 64 + prefix.size() < b.size() &&
                testing::form_covers(b.substr(reach, 5), prefix) &&
                b.find_first_of(std::string("\0\x1a", 2), lines[from].start) > reach + 128) {
                ++far;
                EXPECT_EQ(first, b.data() + reach) << "seed " << seed << " from " << from;
            }
            for (const auto& [name, skip] : all)
                ASSERT_EQ(skip(line, end, prefix), first) << name << ", seed " << seed;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_GT(far, 300);
}

} // namespace
} // namespace marloven
