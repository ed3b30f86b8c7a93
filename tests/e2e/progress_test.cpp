// The progress row of a long copy in a real terminal: a built-in copy from a FIFO fed slowly
// shows its source, bytes and rate on the report line's row, redrawn while it runs, and the
// final screen is the run's as it always was; an outside interpreter shows that it runs; a
// terminal that takes no sequences shows nothing of it.
#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

class Progress : public E2eTest {
  protected:
    // Feeds the FIFO a block every 100 ms until stopped (or full), then ends its data.
    class SlowFeed {
      public:
        explicit SlowFeed(HeldFifo& fifo)
            : thread_([this, &fifo] {
                  const std::string block(4096, 'p');
                  while (!stop_ && fifo.feed(block))
                      std::this_thread::sleep_for(100ms);
                  fifo.end_data();
              }) {}
        ~SlowFeed() { finish(); }
        void finish() {
            stop_ = true;
            if (thread_.joinable()) thread_.join();
        }

      private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
};

// The texts the row was drawn with, from the bytes sent to the terminal.
std::set<std::string> drawn_rows(const std::string& output, const std::string& prefix) {
    std::set<std::string> rows;
    const std::regex row(prefix + "[^\x1b]*");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), row);
         it != std::sregex_iterator(); ++it)
        rows.insert(it->str());
    return rows;
}

TEST_F(Progress, ASlowBuiltinCopyShowsItsRowWhileItRunsAndTheReportReplacesIt) {
    tmp.make_dir("start/out");
    HeldFifo fifo(tmp.at("start/SLOW.DAT"), "");
    write_schedule({schedule_line("12-31", "SLOW.DAT", "out")});
    PtyScreen s(pty_options());
    SlowFeed feed(fifo);
    // The row of the report line (row 2: below the run's first line end) after a second.
    ASSERT_TRUE(s.wait_for_row(
        2, [](const std::string& row) { return row.starts_with("Copying SLOW.DAT: 0 files, "); },
        3000ms))
        << s.screen_text();
    const std::string first = s.row_text(2);
    EXPECT_TRUE(std::regex_match(
        first, std::regex("Copying SLOW\\.DAT: 0 files, [0-9.]+ kB at [0-9.]+ kB/s \\(1 s\\)")))
        << first;
    EXPECT_EQ(s.fg(2, 1), kLightGrey);
    // Redrawn with the bytes that came since, into the next second.
    ASSERT_TRUE(s.wait_for_row(
        2, [](const std::string& row) { return row.ends_with(" (2 s)"); }, 3000ms))
        << s.screen_text();
    feed.finish();
    ASSERT_TRUE(s.wait_for_text("Displaying for  10 ")) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(0), s);

    // A few draws a second, each with more bytes.
    EXPECT_GE(drawn_rows(s.output(), "Copying SLOW\\.DAT: ").size(), 4u) << "a few draws";
    // The final screen: the report line alone on its row, the cells after it never coloured.
    EXPECT_EQ(s.row_text(2), "Copied SLOW.DAT to out") << s.screen_text();
    expect_report_line(s, 2, "Copied ", "SLOW.DAT", "out", kLightGreen);
    for (int col = 23; col <= s.cols(); ++col)
        ASSERT_EQ(s.fg(2, col), -1) << "column " << col;
    EXPECT_FALSE(s.contains("Copying")) << s.screen_text();
    EXPECT_EQ(s.row_text(3), "");
    EXPECT_EQ(read_file(tmp.at("start/out/SLOW.DAT")).size() % 4096, 0u);
}

// Ctrl+C stops the copy, which then says so on the terminal itself: the row is blanked for
// its message first, and the report line follows below it.
TEST_F(Progress, ACopyThatSpeaksTakesTheRowBack) {
    tmp.make_dir("start/out");
    HeldFifo fifo(tmp.at("start/SLOW.DAT"), "");
    write_schedule({schedule_line("12-31", "SLOW.DAT", "out")});
    PtyScreen s(pty_options());
    SlowFeed feed(fifo);
    ASSERT_TRUE(s.wait_for_row(
        2, [](const std::string& row) { return row.starts_with("Copying SLOW.DAT: "); }, 3000ms))
        << s.screen_text();
    s.type("\x03");
    ASSERT_TRUE(s.wait_for_text("Displaying for  10 ")) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(1), s);
    // The message (two rows: it names both paths) from the row's start, nothing left after it.
    const std::string message = s.row_text(2) + s.row_text(3);
    EXPECT_TRUE(message.starts_with("Cannot copy " + tmp.at("start/SLOW.DAT") + " to "))
        << s.screen_text();
    EXPECT_TRUE(message.ends_with("/out/SLOW.DAT: interrupted by Ctrl+C")) << s.screen_text();
    EXPECT_EQ(s.row_text(4), "Failed SLOW.DAT to out") << s.screen_text();
    EXPECT_FALSE(s.contains("Copying")) << s.screen_text();
    // The row was blanked before the message came (it would not have covered a shorter row).
    const std::string out = s.output();
    const std::size_t message_at = out.find("Cannot copy ");
    const std::size_t blanked_at = out.rfind("\x1b[2;1H\x1b[0m\x1b[K", message_at);
    ASSERT_NE(blanked_at, std::string::npos) << "no blank row before the message";
    EXPECT_EQ(out.find("Copying", blanked_at), std::string::npos) << "drawn again after it";
}

TEST_F(Progress, AnOutsideInterpreterShowsThatItRuns) {
    const std::string interpreter = tmp.write_file("slow.sh", "#!/bin/sh\nsleep 2\n");
    std::filesystem::permissions(interpreter, std::filesystem::perms::owner_all);
    write_schedule({schedule_line("12-31", "A.DAT", "B.DAT")});
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter;
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_row(
        2, [](const std::string& row) { return row == "Copying A.DAT: the command runs (1 s)"; },
        3000ms))
        << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("Displaying for  10 ", 5000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(2), "Copied A.DAT to B.DAT") << s.screen_text();
    EXPECT_FALSE(s.contains("Copying")) << s.screen_text();
}

TEST_F(Progress, NothingOnATerminalThatTakesNoSequences) {
    tmp.make_dir("start/out");
    HeldFifo fifo(tmp.at("start/SLOW.DAT"), "");
    write_schedule({schedule_line("12-31", "SLOW.DAT", "out")});
    PtyOptions o = pty_options();
    o.env["TERM"] = "dumb";
    PtyScreen s(o);
    {
        SlowFeed feed(fifo);
        std::this_thread::sleep_for(1500ms);
    }
    ASSERT_TRUE(s.wait_for_text("Displaying for  10 ")) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.output().find("Copying"), std::string::npos) << s.output();
    EXPECT_EQ(s.row_text(2), "Copied SLOW.DAT to out") << s.screen_text();
}

} // namespace
} // namespace marloven::testing
