// The progress row of a long command on the fake host: when it is drawn and how often, what
// it says, that the report line then finds its row as it was, and where it is never drawn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/driver.h"
#include "services/progress_row.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using testing::FakeHost;

// A run of one due job whose command takes steps of 100 ms: at each, the clock moves on and
// the watch is told of what the command has done by then.
struct SlowRun {
    FakeHost host;
    int row = 0; // the report line's row

    explicit SlowRun(const std::string& source = "notes") {
        host.set_clock(7, 30, 0, 0);
        host.set_date(2026, 12, 31);
        host.files["C:marloven.cfg"] = testing::schedule_line("12-31", source, "D:\\SAVE") + "\r\n";
        host.key_at(0, "x"); // ends the countdown at once
    }
    // count steps; with the built-in copy (counted) the bytes grow by step_bytes and a file is
    // done every files_every steps. At each step, before the watch is told: then(step, watch).
    void copying(int count, bool counted, std::uint64_t step_bytes = 0, int files_every = 1,
                 std::function<void(int, ProgressWatch&)> then = {}) {
        host.during_command = [=, this](ProgressWatch* watch) {
            ASSERT_NE(watch, nullptr);
            row = host.visible_cursor().row;
            CommandProgress now;
            now.counted = counted;
            for (int i = 1; i <= count; ++i) {
                host.clock().sleep_ms(100);
                if (counted) now.bytes += step_bytes;
                if (counted && i % files_every == 0) ++now.files;
                if (then) then(i, *watch);
                watch->progressed(now);
            }
        };
    }
    // The texts the row was drawn with, in order (the empty text: blanked).
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const std::string& shown : host.rows_shown)
            out.push_back(shown.substr(shown.find('|') + 1));
        return out;
    }
};

TEST(ProgressRow, ALongCopyIsShownFromASecondOnAndItsRowGivenBackToTheReport) {
    SlowRun r;
    r.copying(30, true, 250000, 10); // three seconds, 2.5 MB a second, a file a second
    run_program(r.host);
    // Drawn at 1.0, 1.25, ... 3.0 s, then blanked before the report line is written there.
    const std::vector<std::string> texts = r.texts();
    ASSERT_EQ(texts.size(), 10u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "Copying notes: 1 file, 2.5 MB at 2.5 MB/s (1 s)");
    EXPECT_EQ(texts[4], "Copying notes: 2 files, 5.0 MB at 2.5 MB/s (2 s)");
    EXPECT_EQ(texts[8], "Copying notes: 3 files, 7.5 MB at 2.5 MB/s (3 s)");
    EXPECT_EQ(texts[9], "") << "blanked at the end";
    for (const std::string& shown : r.host.rows_shown)
        EXPECT_EQ(shown.substr(0, shown.find('|')), std::to_string(r.row));
    // The final screen is the run's as it always was: the report line on that row.
    EXPECT_EQ(r.host.row_text(r.row), "Copied notes to D:\\SAVE");
    EXPECT_EQ(r.host.row_text(r.row + 2).substr(0, 15), "Displaying for ");
}

TEST(ProgressRow, ACommandOfLessThanASecondShowsNothing) {
    SlowRun r;
    r.copying(9, true, 1000);
    run_program(r.host);
    EXPECT_TRUE(r.host.rows_shown.empty()) << ::testing::PrintToString(r.host.rows_shown);
}

TEST(ProgressRow, AnOutsideInterpreterShowsThatItRunsAndHowLong) {
    SlowRun r;
    r.copying(25, false);
    run_program(r.host);
    const std::vector<std::string> texts = r.texts();
    // At 1.0, 1.3, 1.5, 1.8, 2.0, 2.3 and 2.5 s (the quarter seconds, as the command's calls
    // come), then blanked.
    ASSERT_EQ(texts.size(), 8u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "Copying notes: the command runs (1 s)");
    EXPECT_EQ(texts[4], "Copying notes: the command runs (2 s)");
    EXPECT_EQ(texts[7], "");
}

TEST(ProgressRow, ACommandThatWritesTakesTheRowBack) {
    SlowRun r;
    r.copying(30, true, 0, 100, [&](int step, ProgressWatch& watch) {
        if (step != 15) return;
        watch.command_speaks();
        // Its message takes the row, and the report goes below it.
        r.host.cursor_answer.row += 1;
    });
    run_program(r.host);
    // Drawn at 1.0 and 1.25 s, blanked before the message, then nothing.
    EXPECT_EQ(r.texts(),
              (std::vector<std::string>{"Copying notes: 0 files, 0 bytes at 0 bytes/s (1 s)",
                                        "Copying notes: 0 files, 0 bytes at 0 bytes/s (1 s)", ""}));
}

TEST(ProgressRow, ACursorMovedByTheCommandLeavesTheRowAlone) {
    // An outside interpreter wrote on the screen: what stands on the row is its own now.
    SlowRun r;
    r.copying(15, false, 0, 1, [&](int step, ProgressWatch&) {
        if (step == 15) r.host.cursor_answer.row += 1;
    });
    run_program(r.host);
    ASSERT_EQ(r.texts().size(), 3u);
    EXPECT_NE(r.texts().back(), "");
}

TEST(ProgressRow, NeverOnRedirectedOutputOrAPlainTerminal) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain terminal" : "redirected");
        SlowRun r;
        r.host.stdout_console = plain;
        r.host.plain_terminal = plain;
        bool watched = true;
        r.host.during_command = [&](ProgressWatch* watch) { watched = watch != nullptr; };
        run_program(r.host);
        EXPECT_FALSE(watched);
        EXPECT_TRUE(r.host.rows_shown.empty());
    }
}

TEST(ProgressRow, TextsOfTheRow) {
    struct Case {
        std::string source;
        bool counted;
        std::uint64_t files, bytes;
        std::int64_t elapsed_ms;
        int width;
        std::string text;
    } cases[] = {
        {"a", true, 1, 1, 1000, 80, "Copying a: 1 file, 1 byte at 1 byte/s (1 s)"},
        {"a", true, 0, 999, 1500, 80, "Copying a: 0 files, 999 bytes at 666 bytes/s (1 s)"},
        {"a", true, 12, 123456789, 61000, 80, "Copying a: 12 files, 123 MB at 2.0 MB/s (61 s)"},
        {"a", true, 2, 3210000000, 10000, 80, "Copying a: 2 files, 3.2 GB at 321 MB/s (10 s)"},
        {"a", false, 0, 0, 125000, 80, "Copying a: the command runs (125 s)"},
        {"C:\\LEDGER\\MONTH.DAT", false, 0, 0, 1000, 40,
         "Copying C:\\LEDGER\\MONTH.DAT: the comman"},
    };
    for (const Case& c : cases) {
        CommandProgress now;
        now.counted = c.counted;
        now.files = c.files;
        now.bytes = c.bytes;
        EXPECT_EQ(progress_text(c.source, now, c.elapsed_ms, c.width), c.text);
    }
}

} // namespace
} // namespace marloven
