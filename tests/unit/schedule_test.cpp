// Schedule files as bytes against the due lines that come out of the pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "run/schedule.h"
#include "services/run_error.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"
#include "support/test_support.h"

namespace marloven {
namespace {

using testing::error_of;
using testing::FakeHost;

// A job line with its fields in their columns.
std::string job(const std::string& date, const std::string& source, const std::string& target) {
    return testing::schedule_line(date, source, target);
}

struct Due {
    std::string source, target;
    bool operator==(const Due&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Due& d) {
    return os << "[" << d.source << "|" << d.target << "]";
}

// looks: the pieces come with the notes of a look at each, as chunks read ahead do.
std::vector<Due> due_lines(const std::string& bytes, int* error = nullptr,
                           std::size_t read_size = 7, const std::string& key = "12-31",
                           bool looks = false) {
    FakeHost host;
    host.read_size = read_size;
    host.chunk_looks = looks;
    host.files["C:marloven.cfg"] = bytes;
    Runtime rt(host);
    rt.today_key = key;
    std::vector<Due> due;
    try {
        schedule_pass(rt, [&](const JobFields& f) {
            due.push_back({std::string(f.source_spec), std::string(f.target_spec)});
        });
    } catch (const RunError& e) {
        if (error) *error = e.number;
    }
    return due;
}

TEST(ScheduleFile, LinesDueToday) {
    const std::string a = job("12-31", "A.DAT", "B:\\SAVE");
    const std::string source36 = std::string(34, 's') + "XY";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Due> due;
    } cases[] = {
        {"empty file", "", {}},
        {"one CR LF line", a + "\r\n", {{"A.DAT", "B:\\SAVE"}}},
        {"last line without an end", a, {{"A.DAT", "B:\\SAVE"}}},
        {"comments of every kind", ";" + a + "\r\n|" + a + "\r\n " + a + "\r\n", {}},
        {"other days", job("12-30", "x", "y") + "\r\n" + job("01-05", "x", "y") + "\r\n", {}},
        {"empty line is a job line, never due", "\r\n" + a + "\r\n", {{"A.DAT", "B:\\SAVE"}}},
        {"exactly five characters", "12-31\r\n", {{"", ""}}},
        {"tab start never due", "\t" + a + "\r\n", {}},
        {"other date forms", job("12/31", "x", "y") + "\r\n" + "1-31   x\r\n", {}},
        {"anything in column 6", "12-31X x\r\n", {{"x", ""}}},
        {"source cut at 34 columns", job("12-31", source36, "T"), {{std::string(34, 's'), "T"}}},
        {"blanks trimmed, a tab kept",
         "12-31    \tsrc   " + std::string(20, ' ') + "\r\n",
         {{"\tsrc", ""}}},
        {"target cut at column 77",
         job("12-31", "S", std::string(40, 't')),
         {{"S", std::string(34, 't')}}},
        {"several due lines in file order",
         job("12-31", "1", "a") + "\r\n" + job("12-31", "2", "b") + "\r\n" + job("12-31", "1", "a"),
         {{"1", "a"}, {"2", "b"}, {"1", "a"}}},
        {"ctrl-z ends the data",
         a + "\r\n" + "12-31  " + "\x1a" + "more\r\n" + a,
         {{"A.DAT", "B:\\SAVE"}, {"", ""}}},
        {"ctrl-z at a line start", a + "\r\n\x1a" + a + "\r\n", {{"A.DAT", "B:\\SAVE"}}},
        {"NUL bytes dropped", std::string("12-31\0  X.DAT", 13), {{"X.DAT", ""}}},
        {"lone CR line ends", a + "\r" + a + "\r", {{"A.DAT", "B:\\SAVE"}, {"A.DAT", "B:\\SAVE"}}},
        {"bare LF line ends", a + "\n" + a + "\n", {{"A.DAT", "B:\\SAVE"}, {"A.DAT", "B:\\SAVE"}}},
        {"LF CR inside a CR file is two line ends",
         a + "\n\r" + a + "\r",
         {{"A.DAT", "B:\\SAVE"}, {"A.DAT", "B:\\SAVE"}}},
    };
    for (const Case& k : cases) {
        int error = 0;
        EXPECT_EQ(due_lines(k.bytes, &error), k.due) << k.name;
        EXPECT_EQ(error, 0) << k.name;
    }
}

// The line rules applied byte by byte, the slow and obvious way: what the pass must find.
std::vector<Due> due_by_the_rules(const std::string& bytes, const std::string& key) {
    std::vector<Due> due;
    std::vector<std::string> lines(1);
    bool open = false;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
        char c = bytes[i];
        open = true;
        if (c == '\0') continue;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            lines.emplace_back();
            open = false;
            continue;
        }
        lines.back() += c;
    }
    if (!open) lines.pop_back();
    auto field = [](const std::string& line, std::size_t from) {
        std::string f = line.size() < from ? "" : line.substr(from - 1, 34);
        trim_both(f);
        return f;
    };
    for (const std::string& line : lines) {
        if (!line.empty() && (line[0] == ';' || line[0] == '|' || line[0] == ' ')) continue;
        if (testing::form_covers(line.substr(0, 5), key))
            due.push_back({field(line, 8), field(line, 44)});
    }
    return due;
}

// Many lines, most of them not due, with every kind of line end and the odd byte that
// changes a line, read in small pieces and in pieces that hold many whole lines: the lines
// passed over without being cut are exactly those that are not due.
TEST(ScheduleFile, LinesPassedOverAreExactlyTheLinesNotDue) {
    std::string bytes;
    testing::SeededNumbers next(12345);
    const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r"};
    const std::string dates[] = {"12-31", "12-30", "01-31", "12-3",  "2-31",  ";2-31", " 12-31",
                                 "**-31", "12-**", "**-**", "**-30", "01-**", "*2-31", "**_31"};
    for (int i = 0; bytes.size() < 300000; ++i) {
        std::string line = job(dates[next(14)], "S" + std::to_string(i), "T" + std::to_string(i));
        const unsigned kind = next(400);
        if (kind < 10)
            line.insert(next(8), 1, '\0'); // a NUL: every column moves
        else if (kind < 20)
            line.insert(next(8), 1, '\t'); // a tab stops nothing
        else if (kind < 30)
            line.clear();
        else if (kind == 30)
            line = std::string(next(2) ? 32767 : 40000, 'x');
        if (line.size() > 32767) continue; // one such line ends the pass, below
        bytes += line + ends[next(6)];
    }
    const std::vector<Due> expected = due_by_the_rules(bytes, "12-31");
    ASSERT_GT(expected.size(), 100u);
    for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 20})
        for (bool looks : {false, true}) {
            SCOPED_TRACE(looks ? "with looks" : "without looks");
            int error = 0;
            EXPECT_EQ(due_lines(bytes, &error, read_size, "12-31", looks), expected) << read_size;
            EXPECT_EQ(error, 0) << read_size;
            std::string longer = bytes + std::string(32768, 'y') + "\r\n" + job("12-31", "a", "b");
            EXPECT_EQ(due_lines(longer, &error, read_size, "12-31", looks), expected) << read_size;
            EXPECT_EQ(error, kOutOfStringSpace) << read_size;
            std::string ended = bytes + "\x1a" + job("12-31", "a", "b");
            EXPECT_EQ(due_lines(ended, &error, read_size, "12-31", looks), expected) << read_size;
        }
}

// Short lines of every shape, so that line starts, line ends, CR LF pairs, NULs and
// prefixes fall on every place of a 64-byte block and on the end of every read: read in
// pieces of many sizes, the due lines are those of the byte-by-byte rules; a line one byte
// over the longest text still fails with error 14 wherever it starts.
TEST(ScheduleFile, LinesOfEveryShapeAndPlaceAgainstTheRules) {
    testing::SeededNumbers next(777);
    const char* ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\r\n\n"};
    const char* starts[] = {"12-31", "12-30", "12-3",  "12",    "1", "",     "x",    "\t12-31",
                            "12-31", "**-31", "12-**", "**-**", "*", "**-3", "12-*", "*2-31"};
    const std::string alphabet = "x12-3 \t;*";
    std::string bytes;
    for (int i = 0; bytes.size() < 200000; ++i) {
        std::string line;
        if (next(4) == 0) {
            line = job(starts[next(16)], "S" + std::to_string(i), "T" + std::to_string(i));
        } else {
            line = starts[next(16)];
            for (unsigned n = next(next(8) ? 40 : 200); n; --n)
                line += alphabet[next(static_cast<unsigned>(alphabet.size()))];
        }
        const unsigned kind = next(100);
        if (kind < 3)
            line.insert(next(static_cast<unsigned>(line.size()) + 1), 1, '\0');
        else if (kind == 3 && next(8) == 0)
            line = "12-31" + std::string(32762, 'z'); // the longest line, due
        bytes += line + ends[next(6)];
    }
    const std::vector<Due> expected = due_by_the_rules(bytes, "12-31");
    ASSERT_GT(expected.size(), 300u);
    for (std::size_t read_size :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{69},
          std::size_t{70}, std::size_t{71}, std::size_t{128}, std::size_t{133}, std::size_t{4099},
          std::size_t{1} << 20})
        for (bool looks : {false, true}) {
            SCOPED_TRACE(looks ? "with looks" : "without looks");
            int error = 0;
            EXPECT_EQ(due_lines(bytes, &error, read_size, "12-31", looks), expected) << read_size;
            EXPECT_EQ(error, 0) << read_size;
            if (read_size < 64) continue;
            for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{63},
                                   std::size_t{64}, std::size_t{65}}) {
                // A Ctrl-Z after a few lines ends the data where it is.
                const std::size_t cut = bytes.find('\n', 1000 + at) + 1 + at;
                const std::string head = bytes.substr(0, cut);
                const std::string ended = head + "\x1a" + job("12-31", "a", "b") + "\r\n";
                EXPECT_EQ(due_lines(ended, &error, read_size, "12-31", looks),
                          due_by_the_rules(head, "12-31"))
                    << read_size << " " << at;
                // After whole lines, a line of 32,768 bytes: the due lines before it, then 14.
                const std::size_t line_start = bytes.find('\n', 3000 + at) + 1;
                const std::string before = bytes.substr(0, line_start);
                const std::string longer =
                    before + std::string(32768, 'y') + "\r\n" + job("12-31", "a", "b") + "\r\n";
                error = 0;
                EXPECT_EQ(due_lines(longer, &error, read_size, "12-31", looks),
                          due_by_the_rules(before, "12-31"))
                    << read_size << " " << at;
                EXPECT_EQ(error, kOutOfStringSpace) << read_size << " " << at;
            }
        }
}

// Every date form on every day of a leap year and of a common one: a line is due exactly on
// the days its form covers, and lines of near forms are never due.
TEST(DateForms, EachFormIsDueOnItsDaysAcrossAYear) {
    const std::pair<const char*, const char*> lines[] = {
        {"**-**", "EVERY"},   {"**-15", "MID"},       {"**-31", "LAST31"},  {"**-29", "DAY29"},
        {"02-**", "FEB"},     {"12-**", "DEC"},       {"01-01", "NEWYEAR"}, {"02-29", "LEAP"},
        {"12-31", "EVE"},     {"*-**", "NEAR1"},      {"**-*", "NEAR2"},    {"** **", "NEAR3"},
        {"**/31", "NEAR4"},   {"***-1", "NEAR5"},     {"*1-01", "NEAR6"},   {"01-*1", "NEAR7"},
        {"**-32", "NODAY32"}, {"13-**", "NOMONTH13"}, {"**", "SHORT"},
    };
    std::string bytes = "; every form\r\n **-**  COMMENT                            X\r\n";
    for (const auto& [date, name] : lines)
        bytes += job(date, name, "T") + "\r\n";
    // The lines due on some days, in file order.
    const std::pair<const char*, std::vector<std::string>> on_days[] = {
        {"12-31", {"EVERY", "LAST31", "DEC", "EVE"}},
        {"01-01", {"EVERY", "NEWYEAR"}},
        {"02-28", {"EVERY", "FEB"}},
        {"02-29", {"EVERY", "DAY29", "FEB", "LEAP"}},
        {"03-01", {"EVERY"}},
        {"03-15", {"EVERY", "MID"}},
        {"04-30", {"EVERY"}},
        {"12-15", {"EVERY", "MID", "DEC"}},
        {"12-29", {"EVERY", "DAY29", "DEC"}},
    };
    auto sources_due = [&](const std::string& key) {
        std::vector<std::string> names;
        for (std::size_t read_size : {std::size_t{7}, std::size_t{1} << 16}) {
            std::vector<std::string> got;
            for (const Due& d : due_lines(bytes, nullptr, read_size, key))
                got.push_back(d.source);
            if (read_size != 7) {
                EXPECT_EQ(got, names) << key; // however the file is read
            }
            names = got;
        }
        return names;
    };
    for (const auto& [key, names] : on_days)
        EXPECT_EQ(sources_due(key), names) << key;
    // Across the whole of 2028 (a leap year) and 2027: how many days each line is due.
    for (int year : {2028, 2027}) {
        std::map<std::string, int> count;
        using namespace std::chrono;
        for (sys_days d = year_month_day{std::chrono::year{year}, January, std::chrono::day{1}};
             year_month_day{d}.year() == std::chrono::year{year}; d += days{1}) {
            year_month_day ymd{d};
            char key[8];
            std::snprintf(key, sizeof key, "%02u-%02u", static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()));
            for (const std::string& name : sources_due(key))
                ++count[name];
        }
        const bool leap = year == 2028;
        const std::map<std::string, int> want = {
            {"EVERY", leap ? 366 : 365}, {"MID", 12}, {"LAST31", 7},  {"DAY29", leap ? 12 : 11},
            {"FEB", leap ? 29 : 28},     {"DEC", 31}, {"NEWYEAR", 1}, {"EVE", 1},
        };
        std::map<std::string, int> want_all = want;
        if (leap) want_all["LEAP"] = 1;
        EXPECT_EQ(count, want_all) << year;
    }
}

using testing::utf16;

// A schedule saved with a byte-order mark: after a UTF-8 mark the first line is read as a
// job like any other; a UTF-16 file is read as its text, in UTF-8, in either byte order and
// however its reads fall; a file without a mark keeps every byte.
TEST(ScheduleFile, ByteOrderMarksAndUtf16Files) {
    const std::string a = job("12-31", "A.DAT", "B:\\SAVE");
    const std::u16string a16 = u"12-31  A.DAT                               B:\\SAVE";
    // "BÜRO.TXT" and a name beyond the first plane (a pair in UTF-16).
    const std::u16string buero = u"12-31  B\u00DCRO.TXT                            Z\U0001F600.TXT";
    const Due buero_due{"B\xC3\x9CRO.TXT", "Z\xF0\x9F\x98\x80.TXT"};
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Due> due;
    } cases[] = {
        {"UTF-8 mark before the first job",
         "\xEF\xBB\xBF" + a + "\r\n" + a,
         {{"A.DAT", "B:\\SAVE"}, {"A.DAT", "B:\\SAVE"}}},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", {}},
        {"UTF-8 mark before a comment", "\xEF\xBB\xBF; x\r\n" + a, {{"A.DAT", "B:\\SAVE"}}},
        {"half a mark is text", "\xEF\xBB" + a + "\r\n" + a, {{"A.DAT", "B:\\SAVE"}}},
        {"a mark later in the file is text", a + "\r\n\xEF\xBB\xBF" + a, {{"A.DAT", "B:\\SAVE"}}},
        {"UTF-16 little-endian",
         utf16(u"; c\r\n" + a16 + u"\r\n" + a16, true),
         {{"A.DAT", "B:\\SAVE"}, {"A.DAT", "B:\\SAVE"}}},
        {"UTF-16 big-endian", utf16(a16 + u"\r\n", false), {{"A.DAT", "B:\\SAVE"}}},
        {"UTF-16 names read as UTF-8", utf16(buero + u"\r\n", true), {buero_due}},
        {"UTF-16 big-endian names read as UTF-8", utf16(buero, false), {buero_due}},
        {"UTF-16 mark alone", utf16(u"", true), {}},
        {"UTF-16 lone halves and an odd last byte",
         utf16(u"12-31  X\xD800Y\r\n12-31  \xDC00Q\r\n", true) + "1",
         {{"X\xEF\xBF\xBDY", ""}, {"\xEF\xBF\xBDQ", ""}}},
        {"UTF-16 without a mark as before: its NULs dropped",
         utf16(a16, true, false),
         {{"A.DAT", "B:\\SAVE"}}},
        {"bytes from 0x80 up without a mark stay as they are",
         "12-31  B\x9aRO\xFF\xFE\r\n",
         {{"B\x9aRO\xFF\xFE", ""}}},
    };
    for (const Case& k : cases)
        for (std::size_t read_size : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                      std::size_t{7}, std::size_t{1} << 16}) {
            int error = 0;
            EXPECT_EQ(due_lines(k.bytes, &error, read_size), k.due)
                << k.name << ", reads of " << read_size;
            EXPECT_EQ(error, 0) << k.name;
        }
}

TEST(ScheduleFile, NulBeforeTheSourceLosesItsFirstCharacterToColumnSeven) {
    // "12-31" NUL " " then the source written from column 8 of the bytes.
    std::string bytes = std::string("12-31\0 ", 7) + "ABC";
    EXPECT_EQ(due_lines(bytes), (std::vector<Due>{{"BC", ""}}));
}

TEST(ScheduleFile, ALineLongerThanATextFailsWith14AfterTheLinesBeforeIt) {
    std::string bytes = job("12-31", "first", "t") + "\r\n" + std::string(32767, 'x') + "\r\n" +
                        std::string(32768, 'y') + "\r\n" + job("12-31", "never", "t");
    int error = 0;
    EXPECT_EQ(due_lines(bytes, &error), (std::vector<Due>{{"first", "t"}}));
    EXPECT_EQ(error, kOutOfStringSpace);
}

TEST(ScheduleFile, DroppedNulBytesCountTowardTheLongestLine) {
    // A line is bounded by the bytes read for it, NULs included, so that a file of NULs
    // (a link to /dev/zero, a sparse file) ends with error 14 instead of reading forever.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string line;
        int error;
    } cases[] = {
        {"NULs only, one too many", std::string(32768, '\0'), kOutOfStringSpace},
        {"text and NULs, one too many", std::string(20000, 'x') + std::string(12768, '\0'),
         kOutOfStringSpace},
        {"NULs then text, one too many", std::string(30000, '\0') + std::string(2768, 'x'),
         kOutOfStringSpace},
        {"date and NULs, the longest line", "12-31" + std::string(32762, '\0'), 0},
        {"NUL in every other byte, the longest line",
         [&] {
             std::string l = "12-31";
             while (l.size() < 32767)
                 l += l.size() % 2 ? nul : "x";
             return l;
         }(),
         0},
    };
    for (const Case& k : cases) {
        int error = 0;
        std::vector<Due> due = due_lines(k.line + "\r\n" + job("12-31", "after", "t"), &error);
        EXPECT_EQ(error, k.error) << k.name;
        EXPECT_EQ(due.size(), k.error ? 0u : 2u) << k.name;
    }
}

TEST(ScheduleFile, OpenErrorsReachTheRun) {
    for (int number :
         {kPathNotFound, kTooManyFiles, kPermissionDenied, kPathFileAccessError, kDiskNotReady}) {
        FakeHost host;
        host.open_errors["C:marloven.cfg"] = number;
        Runtime rt(host);
        EXPECT_EQ(error_of([&] { schedule_pass(rt, [](const JobFields&) {}); }), number);
    }
    FakeHost host; // no file at all
    Runtime rt(host);
    EXPECT_EQ(error_of([&] { schedule_pass(rt, [](const JobFields&) {}); }), kFileNotFound);
}

// A job may write over the schedule: what the file read ahead is dropped before each due
// line's job runs (on one day's key and on several).
TEST(ScheduleFile, EachJobRunsAfterTheReadAheadIsDropped) {
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"12-31"}, std::vector<std::string>{"12-30", "12-31"}}) {
        SCOPED_TRACE(keys.size());
        FakeHost host;
        host.read_size = 5;
        host.files["C:marloven.cfg"] = job("12-31", "A", "B") + "\r\n" + job("01-01", "C", "D") +
                                       "\r\n" + job("12-31", "E", "F") + "\r\n";
        Runtime rt(host);
        rt.today_key = "12-31";
        std::vector<int> drops_at_job;
        schedule_pass(rt, keys,
                      [&](const JobFields&) { drops_at_job.push_back(host.read_ahead_drops); });
        EXPECT_EQ(drops_at_job, (std::vector<int>{1, 2}));
    }
}

// A pause holds the run, and the file may be changed meanwhile: the next read after it
// drops what was read ahead, and reads without a pause drop nothing.
TEST(InputChannels, AReadAfterAPauseDropsTheReadAhead) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        FakeHost host;
        host.read_size = 4;
        host.files["C:a.txt"] = "one\r\ntwo\r\nthree";
        Runtime rt(host);
        rt.channels.open_input("a.txt", 1);
        EXPECT_EQ(rt.channels.read_line(1), "one");
        if (paused) {
            host.pause_at(0);
            host.key_at(0, "x"); // ends the pause
        }
        EXPECT_EQ(rt.channels.read_line(1), "two");
        EXPECT_EQ(rt.channels.read_line(1), "three");
        EXPECT_EQ(host.read_ahead_drops, paused ? 1 : 0);
    }
}

TEST(InputChannels, ChannelRulesAndNames) {
    FakeHost host;
    host.files["C:a.txt"] = "one\r\ntwo";
    Runtime rt(host);
    EXPECT_EQ(error_of([&] { rt.channels.open_input("a.txt", 3); }), 0);
    EXPECT_EQ(error_of([&] { rt.channels.open_input("a.txt", 3); }), kFileAlreadyOpen);
    for (const char* bad : {"a*.txt", "a?", "a\"b", "a+b", "a,b", "c:a:b", "a;b", "a<b", "a=b",
                            "a>b", "a[b", "a]b", "a|b", "a\tb"})
        EXPECT_EQ(error_of([&] { rt.channels.open_input(bad, 4); }), kBadFileName) << bad;
    EXPECT_FALSE(rt.channels.at_end(3));
    EXPECT_FALSE(rt.channels.at_end(3)); // asking again consumes nothing
    EXPECT_EQ(rt.channels.read_line(3), "one");
    EXPECT_EQ(rt.channels.read_line(3), "two");
    EXPECT_TRUE(rt.channels.at_end(3));
    EXPECT_EQ(error_of([&] { rt.channels.read_line(3); }), kInputPastEnd);
    rt.channels.close_all();
    EXPECT_EQ(error_of([&] { rt.channels.open_input("a.txt", 3); }), 0);
}

TEST(TrimBoth, BlanksOnlyAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {" \t ", "\t"}};
    for (auto [in, out] : cases) {
        std::string text = in;
        trim_both(text);
        EXPECT_EQ(text, out);
    }
}

} // namespace
} // namespace marloven
