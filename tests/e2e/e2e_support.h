// What the end-to-end suites share: schedule lines in their columns, a recording command
// interpreter, the credit line as the program builds it, and cell-by-cell checks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pty_screen.h"
#include "run/driver.h"
#include "services/colours.h"
#include "support/schedule_line.h"

namespace marloven::testing {

inline constexpr std::string_view kDiamond = "\u2666"; // code 4 on the screen
inline constexpr std::string_view kNothingDue = "No files needed to be copied today...";
inline constexpr std::string_view kExitPrompt = "Hit any key to return to system";

// The credit line with the given separator (the diamond on screen, byte 4 when redirected).
inline std::string credit_line(std::string_view separator) {
    std::string line;
    for (int i = 0; i < 4; ++i) {
        if (i) line += separator;
        line += marloven::kCreditFields[i];
    }
    return line;
}

// The command interpreter named by COMSPEC in the tests: a shell script that records each
// call (argument count, both arguments, the directory it ran in) and fails (exit status 1)
// for a command holding FAIL. A command holding SLOW takes a second.
class RecordingInterpreter {
  public:
    struct Call {
        int argc = 0;
        std::string arg1, arg2, dir;
    };

    explicit RecordingInterpreter(const TempDir& dir)
        : script_(dir.at("interpreter.sh")), log_(dir.at("interpreter.log")) {
        dir.write_file("interpreter.sh", "#!/bin/sh\n"
                                         "{\n"
                                         "  printf 'argc=%s\\n' \"$#\"\n"
                                         "  printf 'arg1=%s\\n' \"$1\"\n"
                                         "  printf 'arg2=%s\\n' \"$2\"\n"
                                         "  printf 'dir=%s\\n' \"$(pwd -P)\"\n"
                                         "} >> '" +
                                             log_ +
                                             "'\n"
                                             "case \"$2\" in *SLOW*) sleep 1 ;; esac\n"
                                             "case \"$2\" in *FAIL*) exit 1 ;; esac\n"
                                             "exit 0\n");
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }

    const std::string& path() const { return script_; }
    const std::string& log() const { return log_; }

    std::vector<Call> calls() const {
        std::vector<Call> out;
        std::string text = read_file(log_);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            auto value = [&](std::string_view key) { return line.substr(key.size()); };
            if (line.rfind("argc=", 0) == 0) {
                out.emplace_back();
                out.back().argc = std::stoi(value("argc="));
            } else if (!out.empty() && line.rfind("arg1=", 0) == 0) {
                out.back().arg1 = value("arg1=");
            } else if (!out.empty() && line.rfind("arg2=", 0) == 0) {
                out.back().arg2 = value("arg2=");
            } else if (!out.empty() && line.rfind("dir=", 0) == 0) {
                out.back().dir = value("dir=");
            }
        }
        return out;
    }

    // The command texts received, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            out.push_back(c.arg2);
        return out;
    }

  private:
    std::string script_, log_;
};

// Checks that text (ASCII) stands on row from column col on in the foreground colour fg on
// black; returns the column after it.
inline int expect_span(const PtyScreen& s, int row, int col, std::string_view text, int fg) {
    for (char ch : text) {
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(col));
        EXPECT_EQ(s.cell_text(row, col), std::string(1, ch));
        EXPECT_EQ(s.fg(row, col), fg);
        EXPECT_EQ(s.bg(row, col), kBlack);
        ++col;
    }
    return col;
}

// Checks one credit-line separator: the diamond in light grey; returns the next column.
inline int expect_separator(const PtyScreen& s, int row, int col) {
    SCOPED_TRACE("separator at row " + std::to_string(row) + " column " + std::to_string(col));
    EXPECT_EQ(s.cell_text(row, col), std::string(kDiamond));
    EXPECT_EQ(s.fg(row, col), kLightGrey);
    EXPECT_EQ(s.bg(row, col), kBlack);
    return col + 1;
}

// A copy report line ("Copied " or "Failed ", source, " to ", target) starting at column 1.
inline void expect_report_line(const PtyScreen& s, int row, std::string_view word,
                               std::string_view source, std::string_view target, int word_fg) {
    SCOPED_TRACE("report line on row " + std::to_string(row));
    int col = expect_span(s, row, 1, word, word_fg);
    col = expect_span(s, row, col, source, kBrightWhite);
    col = expect_span(s, row, col, " to ", word_fg);
    col = expect_span(s, row, col, target, kBrightWhite);
    EXPECT_EQ(s.cell_text(row, col), " ") << "nothing after the target";
}

// The number the countdown line on row shows now, or -1.
inline int countdown_number(const PtyScreen& s, int row) {
    std::smatch m;
    std::string text = s.row_text(row);
    if (!std::regex_search(text, m, std::regex("^Displaying for  ([0-9]+)  seconds"))) return -1;
    return std::stoi(m[1]);
}

// The numbers of every draw, in order, from the bytes the program sent to the terminal.
inline std::vector<int> drawn_numbers(const std::string& output) {
    const std::string text = std::regex_replace(output, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    std::vector<int> numbers;
    const std::regex draw("Displaying for  ([0-9]+)  seconds,  or press any key to continue");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), draw);
         it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

// Fails with the whole screen shown when the run did not end as expected.
inline void expect_exit(const std::optional<Exit>& got, const Exit& want, const PtyScreen& s) {
    ASSERT_TRUE(got.has_value()) << "the program did not end\n" << s.screen_text();
    EXPECT_EQ(describe(*got), describe(want)) << s.screen_text();
}

// After the program has ended: the terminal's settings as they were before it started, the
// cursor visible, plain colours and no scroll region (checked on a 25-row screen by what a
// shell writes next).
inline void expect_terminal_given_back(PtyScreen& s) {
    EXPECT_TRUE(same_settings(s.settings_now(), s.settings_at_start()))
        << "before: " << describe_settings(s.settings_at_start())
        << "\nafter:  " << describe_settings(s.settings_now());
    EXPECT_TRUE(s.cursor_visible());
    // A line feed on row 24 reaches row 25 (with the print area still set it would scroll
    // rows 1-24 instead).
    s.feed("\x1b[24;1HZ\n");
    EXPECT_EQ(s.fg(24, 1), -1) << "colours reset";
    EXPECT_EQ(s.bg(24, 1), -1) << "colours reset";
    EXPECT_EQ(s.cursor().row, 25) << "scroll region reset";
}

inline Exit exit_code(int code) {
    Exit e;
    e.exited = true;
    e.code = code;
    return e;
}

inline Exit killed_by(int sig) {
    Exit e;
    e.signaled = true;
    e.signal = sig;
    return e;
}

// A FIFO as a copy's source, its writer held by the test: the built-in copy of it runs until
// the test ends the data.
class HeldFifo {
  public:
    HeldFifo(const std::string& path, std::string_view first_data) {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
        writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC); // does not wait for a reader
        if (writer_ < 0 || ::write(writer_, first_data.data(), first_data.size()) !=
                               static_cast<ssize_t>(first_data.size()))
            throw std::runtime_error("writing " + path);
    }
    ~HeldFifo() { end_data(); }
    // More data for the copy (at most a page), unless the FIFO is full: never waits. False
    // when it could not be written.
    bool feed(std::string_view data) {
        pollfd room{writer_, POLLOUT, 0};
        return writer_ >= 0 && ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) &&
               ::write(writer_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }
    // The copy reads the rest and ends.
    void end_data() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

  private:
    int writer_ = -1;
};

// Every suite's fixture: a temporary directory with a start directory for the program.
class E2eTest : public ::testing::Test {
  protected:
    TempDir tmp;
    std::string start_dir = tmp.make_dir("start");

    void write_schedule(const std::vector<std::string>& lines, std::string_view dir = "start") {
        tmp.write_file(std::string(dir) + "/marloven.cfg", schedule_text(lines));
    }

    PtyOptions pty_options() const {
        PtyOptions o;
        o.cwd = start_dir;
        return o;
    }
    RunOptions plain_options() const {
        RunOptions o;
        o.cwd = start_dir;
        return o;
    }
};

} // namespace marloven::testing
