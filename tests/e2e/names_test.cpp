// Names with more than ASCII, copied by the built-in interpreter (no COMSPEC): a schedule
// written on the DOS family names its files in code page 437, and a name from the disk that
// holds an escape sequence reaches the terminal only as text.
#include <sys/stat.h>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

const std::string kBuero = "B\xc3\x9cRO.TXT"; // BÜRO.TXT, as the host names it

class Names : public E2eTest {
  protected:
    PtyOptions options() const {
        PtyOptions o = pty_options();
        o.input = Input::null; // the run ends at the countdown's first poll
        return o;
    }
};

TEST_F(Names, Cp437ScheduleCopiesTheUtf8File) {
    tmp.write_file("start/" + kBuero, "buero");
    tmp.make_dir("start/SAVE");
    write_schedule({schedule_line("12-31", "B\x9aRO.TXT", "SAVE\\")}); // 0x9A: Ü
    PtyScreen s(options());
    expect_exit(s.wait_exit(), exit_code(0), s);

    EXPECT_EQ(s.row_text(2), "Copied " + kBuero + " to SAVE\\") << s.screen_text();
    EXPECT_EQ(s.cell_text(2, 9), "\xc3\x9c"); // the console shows the byte as its glyph
    int col = expect_span(s, 2, 1, "Copied ", kLightGreen);
    for (; col < 16; ++col) // the eight cells of the source
        EXPECT_EQ(s.fg(2, col), kBrightWhite) << col;
    col = expect_span(s, 2, col, " to ", kLightGreen);
    expect_span(s, 2, col, "SAVE\\", kBrightWhite);
    EXPECT_EQ(read_file(tmp.at("start/SAVE/" + kBuero)), "buero");
    EXPECT_EQ(s.row_text(3), "") << "no message from the copy";
    EXPECT_TRUE(s.row_text(4).starts_with("Displaying for ")) << s.screen_text();
}

// "Cannot copy" names the source: printed raw, the name would clear the screen, put the
// cursor home and paint "All copies OK" in green there.
TEST_F(Names, EscapeSequenceInANameIsShownAsText) {
    const std::string name = "x\x1b[2J\x1b[H\x1b[32mAll copies OK\x1b[8m.dat";
    const std::string shown = "x\\e[2J\\e[H\\e[32mAll copies OK\\e[8m.dat";
    tmp.write_file("start/GOOD.TXT", "good");
    tmp.write_file("start/esc/" + name, "new");
    tmp.write_file("start/out/" + name, "old");
    ASSERT_EQ(chmod(tmp.at("start/out/" + name).c_str(), 0444), 0);
    write_schedule(
        {schedule_line("12-31", "GOOD.TXT", "out\\"), schedule_line("12-31", "esc", "out\\")});
    PtyOptions o = options();
    o.cols = 300; // the whole message on one row
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(1), s);

    EXPECT_EQ(s.row_text(2), "Copied GOOD.TXT to out\\") << "the screen was not cleared\n"
                                                         << s.screen_text();
    EXPECT_EQ(s.row_text(3), "Cannot copy " + tmp.at("start/esc/" + shown) + " to " +
                                 tmp.at("start/out/" + shown) + ": the target is read-only")
        << s.screen_text();
    EXPECT_EQ(s.fg(3, 1), -1) << "no colour from the name";
    EXPECT_EQ(s.row_text(4), "Failed esc to out\\");
    EXPECT_EQ(read_file(tmp.at("start/out/" + name)), "old");
}

// A schedule written for the DOS copy: a switch glued to the target column is a switch (one
// file each, none named "V"), "+" joins, and a trailing dot is dropped.
TEST_F(Names, DosFormsOfTheColumnsAreReadAsDosReadsThem) {
    tmp.write_file("start/A.TXT", "alpha");
    tmp.write_file("start/B.TXT", "bravo");
    tmp.make_dir("start/OUT");
    write_schedule({schedule_line("12-31", "A.TXT", "OUT/V"),
                    schedule_line("12-31", "B.TXT", "OUT/V"),
                    schedule_line("12-31", "A.TXT+B.TXT", "OUT\\AB.")});
    PtyScreen s(options());
    expect_exit(s.wait_exit(), exit_code(0), s);

    EXPECT_EQ(s.row_text(2), "Copied A.TXT to OUT/V") << s.screen_text();
    EXPECT_EQ(s.row_text(3), "Copied B.TXT to OUT/V");
    EXPECT_EQ(s.row_text(4), "Copied A.TXT+B.TXT to OUT\\AB.");
    EXPECT_EQ(read_file(tmp.at("start/OUT/A.TXT")), "alpha");
    EXPECT_EQ(read_file(tmp.at("start/OUT/B.TXT")), "bravo");
    EXPECT_EQ(read_file(tmp.at("start/OUT/AB")), "alphabravo\x1a");
    EXPECT_FALSE(file_exists(tmp.at("start/OUT/V")));
}

} // namespace
} // namespace marloven::testing
