// The schedule check (--check) on the fake host: what it finds in a line's text, in a
// comment that looks like a job, in the operands looked up on the drives and in a byte-order
// mark; and its whole output, golden, for schedules that hold every trap.
#include <gtest/gtest.h>

#include "run/driver.h"
#include "run/schedule_check.h"
#include "support/fake_host.h"
#include "support/schedule_line.h"

namespace marloven {
namespace {

using testing::FakeHost;
using testing::run_with;
using testing::schedule_line;

// Turns findings into the texts that --check prints after the line number, with "warning: " or
// "note: " in front where the finding has one. The order is kept and no findings give an empty
// vector, which is what {} means in the tables below. A table row therefore pins the wording, the
// order and the absence of further findings, so a new message that fires on an old row fails the
// test.
std::vector<std::string> texts(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& finding : findings)
        out.push_back(finding_text(finding));
    return out;
}

// Two kinds of row here stop after one finding: a line that begins with a tab and an empty line.
// The empty line does not also report "no source" and "no target", while "12-31" alone reports
// both. A date that is never due does not hide the operands' checks in principle, but these rows
// give it good operands so that its text stands alone.
TEST(ScheduleCheck, ProblemsInALinesTextThatIsNeverDueOrLosesText) {
    // schedule_line puts the date at column 1, the source at column 8 and the target at column 44,
    // so a row built with it varies a field and not the spacing. Rows about the spacing itself are
    // spelled out by hand.
    auto job = schedule_line;
    // The date rows separate shape from value: "01/05" has the wrong separator and is not MM-DD,
    // while "04-31" has the right shape but names no day. Once an asterisk is in the date, the
    // shape message lists the wildcard forms too. For the columns, "12-31 " and 37 blanks are 43
    // characters, so the "b" after them stands in column 44 and is the target; in "12-31x a" the x
    // is in column 6, the a in column 8 is the source, and nothing reaches column 44.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {job("12-31", "a", "b"), {}},
        {job("02-28", "a", "b"), {}},
        {job("1-05", "a", "b"), {"the date is not MM-DD, never due"}},
        {job("01/05", "a", "b"), {"the date is not MM-DD, never due"}},
        {job("13-01", "a", "b"), {"no calendar has 13-01, never due"}},
        {job("04-31", "a", "b"), {"no calendar has 04-31, never due"}},
        {job("00-10", "a", "b"), {"no calendar has 00-10, never due"}},
        {job("**-**", "a", "b"), {}},
        {job("02-**", "a", "b"), {}},
        {job("**-32", "a", "b"), {"no calendar has **-32, never due"}},
        {job("**-00", "a", "b"), {"no calendar has **-00, never due"}},
        {job("13-**", "a", "b"), {"no calendar has 13-**, never due"}},
        {job("*-**", "a", "b"), {"the date is not MM-DD, MM-**, **-DD or **-**, never due"}},
        {job("**-*1", "a", "b"), {"the date is not MM-DD, MM-**, **-DD or **-**, never due"}},
        {job("**/**", "a", "b"), {"the date is not MM-DD, MM-**, **-DD or **-**, never due"}},
        {"\t" + job("12-31", "a", "b"), {"begins with a tab, never due"}},
        {"12-31  " + job("", "", "b").substr(7), {"no source"}},
        {"12-31 " + std::string(37, ' ') + "b", {"no source"}},
        {"12-31x a", {"text in columns 6-7 is ignored", "no target"}},
        {job("12-31", "", "b"), {"no source"}},
        {"12-31", {"no source", "no target"}},
        {"", {"empty line, never due"}},
    };
    // The line is printed on a failure because the rows share one EXPECT_EQ, whose own line number
    // would not tell which row failed.
    for (const auto& [line, want] : cases)
        EXPECT_EQ(texts(check_job_line(line)), want) << line;
}

// A note marks a valid date that is due less often than it seems to say. "**-28" gets none because
// every month has a 28th, and "04-30" gets none because it names one month that has that day,
// whereas "**-30" skips February. Notes do not count towards a failing exit status, so turning one
// into a warning would change the status of schedules that now pass.
TEST(ScheduleCheck, NotesForDaysThatSomeMonthsOrYearsLack) {
    auto job = schedule_line;
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {job("02-29", "a", "b"), {"note: 02-29 is due only in leap years"}},
        {job("**-29", "a", "b"), {"note: **-29 is due in February only in leap years"}},
        {job("**-30", "a", "b"), {"note: **-30 is never due in February"}},
        {job("**-31", "a", "b"),
         {"note: **-31 is due only in the months of 31 days, not in February, April, June, "
          "September or November"}},
        {job("**-28", "a", "b"), {}},
        {job("04-30", "a", "b"), {}},
        {job("02-**", "a", "b"), {}},
        // A note comes after the line's problems.
        {job("02-29", "", "b"), {"no source", "note: 02-29 is due only in leap years"}},
    };
    for (const auto& [line, want] : cases)
        EXPECT_EQ(texts(check_job_line(line)), want) << line;
}

// Text that runs across a field's edge: what is lost shown; "/home/me/notes" from column 7
// loses its "/", a 47-character source runs on across the gap into the target.
TEST(ScheduleCheck, WarningsForOperandsCutAtTheirColumns) {
    // The source field is columns 8 to 41 and the target field columns 44 to 77, 34 characters
    // each, with gaps at 6-7 and 42-43. schedule_line does not cut a text that is too long, so an
    // overlong operand runs on into the gap, which is what several rows here depend on.
    auto job = schedule_line;
    // Laid from column 8, the first 34 of the 47 characters, "/home/me/documents/projects/2026/n",
    // fill the source; "ot" falls into columns 42-43 and "es/meetings" starts at column 44 as the
    // target. The target is then not empty although the row passes "", so there is no "no target",
    // and its "/meetings" is read as a switch.
    const std::string meetings = "/home/me/documents/projects/2026/notes/meetings";
    // A cut is reported only when the stray text touches a field. 34 s and an x put the x in
    // column 42, right after a full source, so the source is cut. With 33 s, column 41 is blank
    // and an x in column 42 is merely ignored text. Likewise 34 t reach column 77 and the text
    // after them is the target's tail, but 33 t leave column 77 blank. Of "lost more" the warning
    // quotes "lost", the part up to the blank.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"12-24 /home/me/notes /media/usb/notes",
         {"text in columns 6-7 is ignored", "no target",
          "the copy reads /me as a switch and refuses it (\"Invalid switch - /me\"); as a "
          "path, write \\ for that /, or end a directory with /",
          "warning: the source is cut at column 8: the \"/\" before it is lost",
          "warning: the source holds a blank or tab outside double quotes: copy reads it as 2 "
          "words, the second as the target"}},
        {"12-24x/a" + std::string(36, ' ') + "b",
         {"text in columns 6-7 is ignored",
          "warning: the source is cut at column 8: the \"x/\" before it is lost"}},
        {job("12-30", meetings, ""),
         {"text in columns 42-43 is ignored",
          "the copy reads /meetings as a switch and refuses it (\"Invalid switch - /meetings\"); "
          "as a "
          "path, write \\ for that /, or end a directory with /",
          "warning: the source runs on across columns 42-43 into the target: the \"ot\" between "
          "them is lost"}},
        {job("12-31", std::string(34, 's') + "x", "b"),
         {"text in columns 42-43 is ignored",
          "warning: the source is cut at column 41: the \"x\" after it is lost"}},
        {job("12-31", "a", "").substr(0, 42) + "xbackup",
         {"text in columns 42-43 is ignored",
          "warning: the target is cut at column 44: the \"x\" before it is lost"}},
        {job("12-31", "a", std::string(34, 't') + "lost more"),
         {"text past column 77 is ignored",
          "warning: the target is cut at column 77: the \"lost\" after it is lost"}},
        // Text in a gap or past the target that touches no field is a problem alone.
        {job("12-31", std::string(33, 's'), "b").replace(41, 1, "x"),
         {"text in columns 42-43 is ignored"}},
        {job("12-31", "a", std::string(33, 't')) + " x", {"text past column 77 is ignored"}},
    };
    // The findings come in a fixed order: the problems first, then the warnings. The first row
    // shows it with three problems ahead of two warnings, and a check inserted between them has to
    // keep that order.
    for (const auto& [line, want] : cases)
        EXPECT_EQ(texts(check_job_line(line)), want) << line;
}

// Blanks matter because copy splits an operand into words at them, and quotes keep a name whole
// even when they enclose just the blank, as in My" "Notes. A quote left open gets its own warning
// in place of the one about blanks, since where the words end is then unclear.
TEST(ScheduleCheck, WarningsForTildesBlanksQuotesAndTabsInOperands) {
    auto job = schedule_line;
    // This is the ending when a target is present: the source's second word leaves copy with one
    // parameter too many. Without a target the text says instead that the second word is taken as
    // the target, as the "/home/me/notes" row of the previous test has it.
    const std::string too_many = "copy reads it as 2 words (\"Too many parameters\")";
    // The word count is in the text: "My Notes\a b.txt" splits into My, Notes\a and b.txt, hence
    // 3. Tab columns are counted in characters from 1, so the tab after "notes", which starts in
    // column 8, is in column 13. A tab at the end of an operand, as in "a\t", is listed as a tab
    // but does not split the operand, so no warning about words follows.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {job("12-31", "~/notes/todo.txt", "USB"),
         {"warning: the source begins with \"~\": no shell expands it here, \"~\" is taken as a "
          "name"}},
        {job("12-31", "a", "~"),
         {"warning: the target begins with \"~\": no shell expands it here, \"~\" is taken as a "
          "name"}},
        {job("12-31", "PROGRA~1\\a.txt", "USB"), {}}, // a short name, not a home directory
        {job("12-31", "My Notes\\todo.txt", "USB"),
         {"warning: the source holds a blank or tab outside double quotes: " + too_many}},
        {job("12-31", "a", "D:\\My Save"),
         {"warning: the target holds a blank or tab outside double quotes: " + too_many}},
        {job("12-31", "My Notes\\a b.txt", "USB"),
         {"warning: the source holds a blank or tab outside double quotes: copy reads it as 3 "
          "words (\"Too many parameters\")"}},
        {job("12-31", "\"My Notes\\todo.txt\"", "USB"), {}},
        {job("12-31", "My\" \"Notes", "USB"), {}},
        {job("12-31", "\"My Notes\\todo.txt", "USB"),
         {"warning: the source opens a double quote that it does not close"}},
        {job("12-31", "notes\ttodo.txt", "USB"),
         {"warning: a tab in column 13: it counts as one column, however wide an editor shows it",
          "warning: the source holds a blank or tab outside double quotes: " + too_many}},
        {job("12-31", "a\t", "b\t"),
         {"warning: tabs in columns 9, 45: each counts as one column, however wide an editor "
          "shows it"}},
    };
    for (const auto& [line, want] : cases)
        EXPECT_EQ(texts(check_job_line(line)), want) << line;
}

// A word the copy takes for a switch it does not know fails the job every time: a host
// directory of one part ("/tmp") reads as one, as "/Y" alone does.
TEST(ScheduleCheck, AnUnknownSwitchIsAProblem) {
    // A leading slash with a further slash in the word makes a path, so "/tmp/" and
    // "/media/usb/notes" pass while "/tmp" does not. In "docs/notes" the slash follows a name, and
    // what comes after it is read as a switch.
    auto job = schedule_line;
    // The accepted switches are tried in either case, glued to a name as in OUT/V or set apart by
    // a blank as in "NOTES /S", and negated as in "/-y". Blanks before a switch or around the + of
    // a join split nothing, so these rows must stay free of the warning about words as well as of
    // the switch problem.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {job("12-31", "/home/me/a.txt", "/tmp"),
         {"the copy reads /tmp as a switch and refuses it (\"Invalid switch - /tmp\"); as a "
          "path, write \\ for that /, or end a directory with /"}},
        {job("12-31", "a.txt/X", "OUT"),
         {"the copy reads /X as a switch and refuses it (\"Invalid switch - /X\"); as a "
          "path, write \\ for that /, or end a directory with /"}},
        {job("12-31", "/home/me/a.txt", "/tmp/"), {}},
        {job("12-31", "a.txt", "/media/usb/notes"), {}},
        {job("12-31", "a.txt", "..\\OUT/V"), {}},
        {job("12-31", "a.txt /a", "OUT /-y"), {}},
        {job("12-31", "NOTES /S", "E:\\NOTES /e"), {}},
        {job("12-31", "A.TXT + B.TXT", "AB.TXT"), {}},
        {job("12-31", "docs/notes", "OUT"),
         {"the copy reads /notes as a switch and refuses it (\"Invalid switch - /notes\"); as a "
          "path, write \\ for that /, or end a directory with /"}},
    };
    for (const auto& [line, want] : cases)
        EXPECT_EQ(texts(check_job_line(line)), want) << line;
}

// A leading blank makes the line a comment, so a job indented by accident would silently never
// run. The warning needs a complete job behind the blanks: a date in one of the accepted forms, a
// source and a target. Dropping any of these conditions would flag ordinary indented prose.
TEST(ScheduleCheck, ACommentThatLooksLikeAJobIsAWarning) {
    auto job = schedule_line;
    // The columns in the text follow the indent: one blank puts the five characters of the date in
    // columns 2-6, four blanks put them in 5-9. "12-24x" is no date because of the character glued
    // to it, "Dec 24" has no date form, and the rows with a date but without both operands are
    // taken as plain remarks.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {" " + job("12-24", "/home/me/notes", "/media/usb/notes"),
         {"warning: a comment, as it begins with a blank, though it holds the date 12-24 in "
          "columns 2-6 and two operands: a job's date begins in column 1"}},
        {"    " + job("**-**", "a", "b"),
         {"warning: a comment, as it begins with a blank, though it holds the date **-** in "
          "columns 5-9 and two operands: a job's date begins in column 1"}},
        {"; " + job("12-24", "a", "b"), {}}, // ";" and "|" mean it
        {"| " + job("12-24", "a", "b"), {}},
        {" 12-24", {}},
        {" " + job("12-24", "a", ""), {}},
        {" " + job("12-24x", "a", "b"), {}},
        {" " + job("Dec 24", "a", "b"), {}},
        {" " + std::string(60, 'x'), {}},
        {"", {}},
    };
    for (const auto& [line, want] : cases)
        EXPECT_EQ(texts(check_comment_line(line)), want) << line;
}

// These warnings depend on what is on the drives at the moment of the check, so they say "now" and
// stay warnings: the file or directory may be there by the day the job is due.
TEST(ScheduleCheck, OperandsLookedUpOnTheDrives) {
    FakeHost host;
    host.files["C:notes.txt"] = "n";
    // The entry with the trailing backslash is the directory part of patterns such as NOTES\*.txt,
    // and "C:\" is that of \*.txt; without them the rows that expect no finding would report a
    // source directory that does not exist.
    host.directories = {"C:NOTES", "C:NOTES\\", "C:USB", "C:\\"};
    // This ends in "is a " so that a row can add "directory" or "pattern", the two kinds of source
    // that can hold several files. A single file copied to a name that does not exist, as
    // notes.txt to new.txt, just creates that file and gets no warning.
    const std::string no_directory = " is no directory now, and the source is a ";
    const std::string joined =
        ": the copy joins the files into one, each read up to its first Ctrl-Z (ASCII mode)";
    // A target that is an existing file counts as no directory, so NOTES to notes.txt warns as
    // NOTES to NEW does. The NUL device is exempt in both spellings, "nul" and "NUL:", as nothing
    // is kept there to be joined.
    struct Case {
        const char* source;
        const char* target;
        std::vector<std::string> want;
    } cases[] = {
        {"notes.txt", "USB", {}},
        {"notes.txt", "new.txt", {}},
        {"\"notes.txt\"", "USB", {}},
        {"gone.txt", "USB", {"warning: the source gone.txt does not exist now"}},
        {"NOTES", "USB", {}},
        {"NOTES", "nul", {}},
        {"NOTES", "NEW", {"warning: the target NEW" + no_directory + "directory" + joined}},
        {"NOTES",
         "notes.txt",
         {"warning: the target notes.txt" + no_directory + "directory" + joined}},
        {"NOTES\\*.txt", "USB", {}},
        {"NOTES\\*.txt", "NEW", {"warning: the target NEW" + no_directory + "pattern" + joined}},
        {"NOTES\\?.txt", "NUL:", {}},
        {"*.txt", "NEW", {"warning: the target NEW" + no_directory + "pattern" + joined}},
        {"D:*.txt", "USB", {}}, // a drive's current directory is there
        {"\\*.txt", "USB", {}},
        {"GONE\\*.txt", "USB", {"warning: the source's directory GONE\\ does not exist now"}},
        // Not looked up: names the text warnings already say the copy will not see.
        {"~/notes", "USB", {}},
        {"gone and.txt", "USB", {}},
        {"\"gone.txt", "USB", {}},
        {"NOTES", "NEW SAVE", {}},
        {"", "USB", {}},
        // Nor what the copy reads apart: a join, a switch glued to the name, a delimiter.
        {"gone.txt+notes.txt", "USB", {}},
        {"gone.txt/V", "USB", {}},
        {"NOTES", "NEW/v", {}},
        {"gone.txt,", "USB", {}},
    };
    for (const Case& k : cases) {
        // The fields are filled in directly, past the column layout and the text checks of
        // check_job_line. The date plays no part in these rows, and an operand may hold quotes or
        // blanks exactly as written.
        const JobFields fields{"12-31", k.source, k.target};
        EXPECT_EQ(texts(check_job_paths(host.drives(), fields)), k.want)
            << k.source << " " << k.target;
    }
}

// A copy of a tree (/S, /E in either operand) is looked up without its switches: its target
// may be missing (it is made) but not a file, and must not lie inside the source.
TEST(ScheduleCheck, TreeOperandsLookedUpOnTheDrives) {
    // Three rules differ from a plain copy: the source is looked up by its name without the
    // switch, a target that does not exist is no finding, and the target's full place is compared
    // with the directory the tree starts from.
    FakeHost host;
    host.files["C:notes.txt"] = "n";
    host.files["C:NOTES\\a.txt"] = "a";
    // NOTES is entered both relative to the drive's current directory and from the root, since the
    // rows name it both ways. The row that sets \NOTES against NOTES\A\..\B expects the two to
    // meet, which holds because the current directory of C: is the root here.
    host.directories = {"C:NOTES", "C:\\NOTES", "C:\\", "C:USB"};
    const std::string into_itself = ": a copy into itself, refused before anything is written";
    // A tree starts from the source itself if that is a directory, and otherwise from the
    // directory that holds the file or pattern. For "notes.txt /S" that is the current directory,
    // which contains USB, hence the warning; for "NOTES\a.txt /S" it is NOTES, and USB lies
    // outside it. The target is resolved first, so NOTES\A\..\B counts as NOTES\B, and case is
    // ignored, so notes\save is inside NOTES. A target equal to the source counts as inside.
    struct Case {
        const char* source;
        const char* target;
        std::vector<std::string> want;
    } cases[] = {
        {"NOTES /S", "USB", {}},
        {"NOTES/s", "NEW", {}},
        {"NOTES", "E:\\NOTES /E", {}},
        {"NOTES\\*.txt /S", "NEW", {}},
        {"NOTES\\a.txt /S", "USB", {}},
        // A file: that name in every directory below its own, which holds the target here.
        {"notes.txt /S",
         "USB",
         {"warning: the target USB is inside the source notes.txt" + into_itself}},
        {"gone /S", "USB", {"warning: the source gone does not exist now"}},
        {"NOTES /S",
         "notes.txt",
         {"warning: the target notes.txt is a file now: a copy of a tree goes into a directory, "
          "and is refused"}},
        {"NOTES /S",
         "NOTES",
         {"warning: the target NOTES is inside the source NOTES" + into_itself}},
        {"NOTES /S",
         "notes\\save",
         {"warning: the target notes\\save is inside the source NOTES" + into_itself}},
        {"\\NOTES /S",
         "NOTES\\A\\..\\B",
         {"warning: the target NOTES\\A\\..\\B is inside the source \\NOTES" + into_itself}},
        {"NOTES\\*.txt /E",
         "NOTES\\SUB",
         {"warning: the target NOTES\\SUB is inside the source NOTES\\*.txt" + into_itself}},
        {"\\ /S", "USB", {"warning: the target USB is inside the source \\" + into_itself}},
        {"NOTES /S", "NOTESX", {}},       // a longer name, not a directory below
        {"NOTES /S", "D:NOTES\\SUB", {}}, // another drive
        {"D:*.txt /S", "NOTES\\SUB", {}}, // a directory the check cannot place
    };
    for (const Case& k : cases) {
        const JobFields fields{"12-31", k.source, k.target};
        // A finding names the operand without its switch but otherwise as the schedule spells it,
        // so the text shows NOTES\A\..\B and not the resolved path that was compared.
        EXPECT_EQ(texts(check_job_paths(host.drives(), fields)), k.want)
            << k.source << " " << k.target;
    }
}

// The switches are no blanks in a name: a tree line gets no warning for the word they make.
TEST(ScheduleCheck, TreeSwitchesAreNotCountedAsOperandWords) {
    auto job = schedule_line;
    // The first pair is spelled out to give the list its element type, which the braces after it
    // could not do. The rows put the switch after the source, after the target, twice, and in
    // front of the name, since its place must not matter to the word count.
    for (const auto& [source, target] :
         {std::pair{"NOTES /S", "E:\\NOTES"}, {"NOTES", "E:\\NOTES /S /E"}, {"/s NOTES", "X"}})
        EXPECT_EQ(texts(check_job_line(job("12-24", source, target))), std::vector<std::string>{})
            << source << " " << target;
    // Taking the switches out must not hide a real blank in the name: MY NOTES /S is 2 words, MY
    // and NOTES, and not 3.
    EXPECT_EQ(
        texts(check_job_line(job("12-24", "MY NOTES /S", "X"))),
        std::vector<std::string>{"warning: the source holds a blank or tab outside double "
                                 "quotes: copy reads it as 2 words (\"Too many parameters\")"});
}

// The preview shows both hosts' commands for a tree line: the copy the built-in interpreter
// carries out, and the xcopy that cmd.exe is given on Windows.
TEST(ScheduleCheck, ATreeLineShowsTheCommandOfEachHost) {
    FakeHost host;
    host.set_date(2026, 12, 28);
    host.directories = {"C:NOTES"};
    // The literal is laid out by hand: NOTES /S starts in column 8 and E:\NOTES in column 44.
    host.files["C:marloven.cfg"] = "12-31  NOTES /S                            E:\\NOTES\r\n";
    std::string out = run_with("--check", host);
    // The two lines are searched for as one string, so they must follow each other directly. The
    // copy line keeps the switch where the schedule has it; the xcopy line moves it behind both
    // operands and adds /I, which takes a target that does not exist as a directory, and /Y, which
    // overwrites without asking. A plain job line shows the copy command alone.
    EXPECT_NE(out.find("line 1: command: copy NOTES /S E:\\NOTES > NUL\r\n"
                       "line 1: command on Windows: xcopy NOTES E:\\NOTES /S /I /Y > NUL\r\n"),
              std::string::npos)
        << out;
    // The commands are shown and not carried out: a check must leave the drives as they were.
    EXPECT_TRUE(host.commands_run.empty());
}

// Every trap in one schedule saved with a UTF-8 byte-order mark, checked on 2026-12-28: the
// whole output, and exit status 1; nothing is copied.
TEST(ScheduleCheck, GoldenOutputForAScheduleWithEveryTrap) {
    // The schedule has 15 lines, of which 1 and 11 are comments. When a line is added or a message
    // changes, the line numbers, the counts and the list of due jobs at the end have to be updated
    // together.
    auto job = schedule_line;
    FakeHost host;
    host.set_date(2026, 12, 28);
    host.files["C:notes.txt"] = "n";
    host.directories = {"C:notes", "C:notes\\", "C:USB", "C:USB\\NOTES"};
    host.files["C:marloven.cfg"] =
        "\xEF\xBB\xBF" +
        testing::schedule_text({
            "; Daily copies",
            job("**-**", "notes", "USB\\NOTES"),
            "12-29 /home/me/notes /media/usb/notes",
            job("12-30", "/home/me/documents/projects/2026/notes/meetings", ""),
            job("12-31", "~/notes/todo.txt", "USB"),
            job("01-01", "My Notes\\todo.txt", "USB"),
            "01-02\tnotes.txt\tUSB",
            job("01-03", "gone.txt", "USB"),
            job("12-28", "notes\\*.txt", "USB\\NEW"),
            job("12-28", "notes", "BACKUP"),
            " " + job("12-28", "notes.txt", "USB"),
            job("02-29", "notes.txt", "USB"),
            job("**-31", "notes.txt", "USB"),
            job("12-29", "notes.txt", "USB\\NOTES\\" + std::string(26, 'n') + "-2026.txt"),
            job("13-01", "notes.txt", "USB"),
        });
    const std::string out = run_with("--check", host);
    // Any problem or warning makes the status 1, and this schedule has both.
    EXPECT_EQ(host.exit_status, 1);
    EXPECT_TRUE(host.commands_run.empty());
    EXPECT_EQ(
        out,
        "marloven.cfg: warning: the file begins with a UTF-8 byte-order mark: this program skips "
        "it, a DOS-era reader takes it into line 1's date\r\n"
        "line 2: source: notes\r\n"
        "line 2: target: USB\\NOTES\r\n"
        "line 2: command: copy notes USB\\NOTES > NUL\r\n"
        "line 3: source: home/me/notes /media/usb/notes\r\n"
        "line 3: target: (none)\r\n"
        "line 3: command: copy home/me/notes /media/usb/notes  > NUL\r\n"
        "line 3: text in columns 6-7 is ignored\r\n"
        "line 3: no target\r\n"
        "line 3: the copy reads /me as a switch and refuses it (\"Invalid switch - /me\"); as "
        "a path, write \\ for that /, or end a directory with /\r\n"
        "line 3: warning: the source is cut at column 8: the \"/\" before it is lost\r\n"
        "line 3: warning: the source holds a blank or tab outside double quotes: copy reads it as "
        "2 words, the second as the target\r\n"
        "line 4: source: /home/me/documents/projects/2026/n\r\n"
        "line 4: target: es/meetings\r\n"
        "line 4: command: copy /home/me/documents/projects/2026/n es/meetings > NUL\r\n"
        "line 4: text in columns 42-43 is ignored\r\n"
        "line 4: the copy reads /meetings as a switch and refuses it (\"Invalid switch - "
        "/meetings\"); as "
        "a path, write \\ for that /, or end a directory with /\r\n"
        "line 4: warning: the source runs on across columns 42-43 into the target: the \"ot\" "
        "between them is lost\r\n"
        "line 4: warning: the source /home/me/documents/projects/2026/n does not exist now\r\n"
        "line 5: source: ~/notes/todo.txt\r\n"
        "line 5: target: USB\r\n"
        "line 5: command: copy ~/notes/todo.txt USB > NUL\r\n"
        "line 5: warning: the source begins with \"~\": no shell expands it here, \"~\" is taken "
        "as a name\r\n"
        "line 6: source: My Notes\\todo.txt\r\n"
        "line 6: target: USB\r\n"
        "line 6: command: copy My Notes\\todo.txt USB > NUL\r\n"
        "line 6: warning: the source holds a blank or tab outside double quotes: copy reads it as "
        "2 words (\"Too many parameters\")\r\n"
        "line 7: source: otes.txt\tUSB\r\n"
        "line 7: target: (none)\r\n"
        "line 7: command: copy otes.txt\tUSB  > NUL\r\n"
        "line 7: text in columns 6-7 is ignored\r\n"
        "line 7: no target\r\n"
        "line 7: warning: the source is cut at column 8: the \"\tn\" before it is lost\r\n"
        "line 7: warning: tabs in columns 6, 16: each counts as one column, however wide an editor "
        "shows it\r\n"
        "line 7: warning: the source holds a blank or tab outside double quotes: copy reads it as "
        "2 words, the second as the target\r\n"
        "line 8: source: gone.txt\r\n"
        "line 8: target: USB\r\n"
        "line 8: command: copy gone.txt USB > NUL\r\n"
        "line 8: warning: the source gone.txt does not exist now\r\n"
        "line 9: source: notes\\*.txt\r\n"
        "line 9: target: USB\\NEW\r\n"
        "line 9: command: copy notes\\*.txt USB\\NEW > NUL\r\n"
        "line 9: warning: the target USB\\NEW is no directory now, and the source is a pattern: "
        "the copy joins the files into one, each read up to its first Ctrl-Z (ASCII mode)\r\n"
        "line 10: source: notes\r\n"
        "line 10: target: BACKUP\r\n"
        "line 10: command: copy notes BACKUP > NUL\r\n"
        "line 10: warning: the target BACKUP is no directory now, and the source is a directory: "
        "the copy joins the files into one, each read up to its first Ctrl-Z (ASCII mode)\r\n"
        "line 11: warning: a comment, as it begins with a blank, though it holds the date 12-28 in "
        "columns 2-6 and two operands: a job's date begins in column 1\r\n"
        "line 12: source: notes.txt\r\n"
        "line 12: target: USB\r\n"
        "line 12: command: copy notes.txt USB > NUL\r\n"
        "line 12: note: 02-29 is due only in leap years\r\n"
        "line 13: source: notes.txt\r\n"
        "line 13: target: USB\r\n"
        "line 13: command: copy notes.txt USB > NUL\r\n"
        "line 13: note: **-31 is due only in the months of 31 days, not in February, April, June, "
        "September or November\r\n"
        "line 14: source: notes.txt\r\n"
        "line 14: target: USB\\NOTES\\nnnnnnnnnnnnnnnnnnnnnnnn\r\n"
        "line 14: command: copy notes.txt USB\\NOTES\\nnnnnnnnnnnnnnnnnnnnnnnn > NUL\r\n"
        "line 14: text past column 77 is ignored\r\n"
        "line 14: warning: the target is cut at column 77: the \"nn-2026.txt\" after it is lost\r\n"
        "line 15: source: notes.txt\r\n"
        "line 15: target: USB\r\n"
        "line 15: no calendar has 13-01, never due\r\n"
        "13 job lines, 2 comment lines\r\n"
        "problems 9, warnings 15, notes 2\r\n"
        "Due in the next seven days:\r\n"
        "  12-28  line 2: notes to USB\\NOTES\r\n"
        "  12-28  line 9: notes\\*.txt to USB\\NEW\r\n"
        "  12-28  line 10: notes to BACKUP\r\n"
        "  12-29  line 2: notes to USB\\NOTES\r\n"
        "  12-29  line 3: home/me/notes /media/usb/notes to (none)\r\n"
        "  12-29  line 14: notes.txt to USB\\NOTES\\nnnnnnnnnnnnnnnnnnnnnnnn\r\n"
        "  12-30  line 2: notes to USB\\NOTES\r\n"
        "  12-30  line 4: /home/me/documents/projects/2026/n to es/meetings\r\n"
        "  12-31  line 2: notes to USB\\NOTES\r\n"
        "  12-31  line 5: ~/notes/todo.txt to USB\r\n"
        "  12-31  line 13: notes.txt to USB\r\n"
        "  01-01  line 2: notes to USB\\NOTES\r\n"
        "  01-01  line 6: My Notes\\todo.txt to USB\r\n"
        "  01-02  line 2: notes to USB\\NOTES\r\n"
        "  01-02  line 7: otes.txt\tUSB to (none)\r\n"
        "  01-03  line 2: notes to USB\\NOTES\r\n"
        "  01-03  line 8: gone.txt to USB\r\n");
}

// The same line is stored in both byte orders, and apart from the word "little" or "big" the
// outcome must be the same.
TEST(ScheduleCheck, AUtf16ScheduleIsAWarning) {
    const std::u16string line = u"12-31  a                                   b\r\n";
    for (const bool little : {true, false}) {
        FakeHost host;
        host.files["C:marloven.cfg"] = testing::utf16(line, little);
        const std::string out = run_with("--check", host);
        EXPECT_EQ(host.exit_status, 1);
        // Only the text before the first line end is compared: a warning about the whole file
        // comes ahead of anything about its lines.
        EXPECT_EQ(out.substr(0, out.find("\r\n")),
                  std::string("marloven.cfg: warning: the file is UTF-16 (") +
                      (little ? "little" : "big") +
                      "-endian, with a byte-order mark): this program reads it as its text, a "
                      "DOS-era reader finds a NUL byte in every character")
            << out;
        // The decoded line gives the same command as a plain text file would, so the encoding
        // costs a warning and not the job.
        EXPECT_NE(out.find("line 1: command: copy a b > NUL\r\n"), std::string::npos) << out;
    }
}

TEST(ScheduleCheck, NotesAloneEndWithZeroAndAWarningAloneWithOne) {
    // The line that has both a problem-free date and a source "~/a" shows that one warning is
    // enough for status 1, as does the indented line, which is not even a job. The two dates that
    // give rise to notes stay at 0.
    const std::pair<std::string, int> cases[] = {
        {schedule_line("02-29", "a", "b"), 0},       {schedule_line("**-31", "a", "b"), 0},
        {schedule_line("12-31", "a", "b"), 0},       {schedule_line("12-31", "~/a", "b"), 1},
        {" " + schedule_line("12-31", "a", "b"), 1}, {schedule_line("12-31", "", "b"), 1},
    };
    for (const auto& [line, status] : cases) {
        FakeHost host;
        // The source exists so that the lookup adds no warning of its own, which would turn the
        // rows that expect 0 into 1.
        host.files["C:a"] = "a";
        host.files["C:marloven.cfg"] = line + "\r\n";
        run_with("--check", host);
        EXPECT_EQ(host.exit_status, status) << line;
    }
}

TEST(ScheduleCheck, EachJobLineShowsItsOperandsAndCommandThenTheNextSevenDaysTheirJobs) {
    FakeHost host;
    host.set_date(2026, 12, 28);
    host.files["C:a"] = "a";
    host.files["C:marloven.cfg"] = "; jobs\r\n"
                                   "12-31  a                                   b\r\n"
                                   "01-02  a                                   b\r\n"
                                   "13-01  a                                   b\r\n"
                                   "**-**  a                                   c\r\n";
    std::string out = run_with("--check", host);
    EXPECT_EQ(host.exit_status, 1);
    EXPECT_EQ(out, "line 2: source: a\r\n"
                   "line 2: target: b\r\n"
                   "line 2: command: copy a b > NUL\r\n"
                   "line 3: source: a\r\n"
                   "line 3: target: b\r\n"
                   "line 3: command: copy a b > NUL\r\n"
                   "line 4: source: a\r\n"
                   "line 4: target: b\r\n"
                   "line 4: no calendar has 13-01, never due\r\n"
                   "line 5: source: a\r\n"
                   "line 5: target: c\r\n"
                   "line 5: command: copy a c > NUL\r\n"
                   "4 job lines, 1 comment lines\r\n"
                   "problems 1, warnings 0, notes 0\r\n"
                   "Due in the next seven days:\r\n"
                   "  12-28  line 5: a to c\r\n"
                   "  12-29  line 5: a to c\r\n"
                   "  12-30  line 5: a to c\r\n"
                   "  12-31  line 2: a to b\r\n"
                   "  12-31  line 5: a to c\r\n"
                   "  01-01  line 5: a to c\r\n"
                   "  01-02  line 3: a to b\r\n"
                   "  01-02  line 5: a to c\r\n"
                   "  01-03  line 5: a to c\r\n");
    EXPECT_TRUE(host.commands_run.empty());
}

TEST(ScheduleCheck, TheNextSevenDaysListTheEveryDayAndEveryMonthForms) {
    FakeHost host;
    host.set_date(2026, 12, 28);
    host.files["C:marloven.cfg"] = "**-01  a                                   b\r\n"
                                   "01-**  c                                   d\r\n"
                                   "12-**  e                                   f\r\n";
    std::string out = run_with("--check", host);
    // The text ahead of the list is left out, as these sources do not exist on the host and bring
    // warnings that are not the matter here. If the heading were not printed, find would return
    // npos and substr would throw, which fails the test as well.
    EXPECT_EQ(out.substr(out.find("Due in")), "Due in the next seven days:\r\n"
                                              "  12-28  line 3: e to f\r\n"
                                              "  12-29  line 3: e to f\r\n"
                                              "  12-30  line 3: e to f\r\n"
                                              "  12-31  line 3: e to f\r\n"
                                              "  01-01  line 1: a to b\r\n"
                                              "  01-01  line 2: c to d\r\n"
                                              "  01-02  line 2: c to d\r\n"
                                              "  01-03  line 2: c to d\r\n");
    // A host of its own in June, with a single job on 12-31, leaves the whole window empty. Each
    // day must still get its line, so that an empty list cannot be taken for a list that was not
    // made.
    FakeHost quiet;
    quiet.set_date(2026, 6, 2);
    quiet.files["C:marloven.cfg"] = schedule_line("12-31", "a", "b") + "\r\n";
    out = run_with("--check", quiet);
    EXPECT_EQ(out.substr(out.find("Due in")), "Due in the next seven days:\r\n"
                                              "  06-02  nothing due\r\n  06-03  nothing due\r\n"
                                              "  06-04  nothing due\r\n  06-05  nothing due\r\n"
                                              "  06-06  nothing due\r\n  06-07  nothing due\r\n"
                                              "  06-08  nothing due\r\n");
}

// 255 means that the check could not be made at all, as opposed to 1 for a schedule that was read
// and has findings. A caller can tell the two apart only as long as they stay distinct.
TEST(ScheduleCheck, AnUnreadableScheduleEndsWith255) {
    FakeHost missing;
    std::string out = run_with("--check", missing);
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_NE(out.find("File not found in module MARLOVEN"), std::string::npos);
}

// The operands are looked up on the schedule's drive, which stays current while it is read.
TEST(ScheduleCheck, ChecksTheNamedDrivesScheduleWhicheverSideTheDriveStands) {
    // The switch and the drive may come in either order, in either case, with blanks around them
    // or with a directory after the drive; all four arguments must give the same output.
    for (const char* arg : {"--check D:", "D: --check", "--check d:\\daily", "  --CHECK   D:  "}) {
        FakeHost host;
        host.drive_dirs['D'] = "DAILY";
        // This schedule is the decoy: its operands are named c, so reading the start drive's
        // schedule by mistake would show at once.
        host.files["C:marloven.cfg"] = "12-31  c                                   c\r\n";
        host.files["D:d"] = "d";
        host.files["D:marloven.cfg"] = "12-31  d                                   d\r\n"
                                       "12-31 C:\\LEDGER\\MONTH.DAT                     e\r\n";
        std::string out = run_with(arg, host);
        EXPECT_EQ(host.exit_status, 1) << arg;
        EXPECT_TRUE(host.commands_run.empty()) << arg;
        // The order is therefore switch, read and look up, switch back; the caller must find its
        // own drive current again when the check ends.
        EXPECT_EQ(host.drive, 'C') << arg; // the start drive is current again
        EXPECT_EQ(out.rfind("line 1: source: d\r\n"
                            "line 1: target: d\r\n"
                            "line 1: command: copy d d > NUL\r\n"
                            "line 2: source: :\\LEDGER\\MONTH.DAT\r\n"
                            "line 2: target: e\r\n"
                            "line 2: command: copy :\\LEDGER\\MONTH.DAT e > NUL\r\n"
                            "line 2: text in columns 6-7 is ignored\r\n"
                            "line 2: warning: the source is cut at column 8: the \"C\" before "
                            "it is lost\r\n"
                            "line 2: warning: the source :\\LEDGER\\MONTH.DAT does not exist "
                            "now\r\n"
                            "2 job lines, 0 comment lines\r\n",
                            0),
                  0u)
            << arg << "\n"
            << out;
    }
}

TEST(ScheduleCheck, ADriveThatDoesNotExistIsReportedBeforeAnythingIsRead) {
    FakeHost host;
    // The start drive does have a schedule that could be checked, so the test also shows that a
    // bad drive does not fall back to it.
    host.files["C:marloven.cfg"] = "12-31  c                                   c\r\n";
    std::string out = run_with("--check Q:", host);
    EXPECT_EQ(host.exit_status, 255);
    // The message starts at offset 2, so two characters at most come before it and no finding or
    // operand has been printed.
    EXPECT_EQ(out.find("Device unavailable in module MARLOVEN"), 2u) << out;
    EXPECT_EQ(out.find("job lines"), std::string::npos);
}

} // namespace
} // namespace marloven
