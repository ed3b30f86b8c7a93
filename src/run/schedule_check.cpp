// The schedule check: each line's findings as it is read, then the summary and the jobs of
// the next seven days.
#include "run/schedule_check.h"

#include <chrono>
#include <cstdio>

#include "run/copy_job.h"
#include "run/date_forms.h"
#include "run/drive_switch.h"
#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/tree_command.h"
#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {

constexpr Columns kDateGap{kDateColumns.last + 1, kSourceColumns.first - 1};      // 6-7
constexpr Columns kOperandGap{kSourceColumns.last + 1, kTargetColumns.first - 1}; // 42-43

Finding problem(std::string text) {
    return {Severity::problem, std::move(text)};
}
Finding warning(std::string text) {
    return {Severity::warning, std::move(text)};
}
Finding note(std::string text) {
    return {Severity::note, std::move(text)};
}

// Reads s[at] and s[at + 1] unchecked: the caller must know that both are there, as date_form_of
// does by its length test.
bool two_digits(std::string_view s, std::size_t at) {
    return s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

bool every(std::string_view s, std::size_t at) {
    return s[at] == '*' && s[at + 1] == '*';
}

// Right only after two_digits has said yes: "07" gives 0 * 10 + 7 = 7.
int two_digit_number(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Columns 1-5 read as a date form: its shape, and its month and day (-1 for "**").
struct DateForm {
    bool shaped = false; // MM-DD with "**" for either part
    int month = 0, day = 0;
    bool on_calendar() const {
        // February has 29 here because a date form has no year: 02-29 is on the calendar and gets
        // a note, while 02-30 is a problem.
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // month_ok is tested before kDays is indexed, so a month of 0 or 13 never reaches the
        // table. With month "**" any day up to 31 passes, as some month has it.
        const bool month_ok = month == -1 || (month >= 1 && month <= 12);
        return shaped && month_ok &&
               (day == -1 || (day >= 1 && day <= (month == -1 ? 31 : kDays[month - 1])));
    }
};

// Only the first five characters count. "12-**" gives month 12 and day -1; "12-1" is too short and
// "1-12-" has its dash in the wrong place, so both stay unshaped with month and day 0.
DateForm date_form_of(std::string_view date) {
    DateForm form;
    if (date.size() < 5 || date[2] != '-') return form;
    if (!(two_digits(date, 0) || every(date, 0)) || !(two_digits(date, 3) || every(date, 3)))
        return form;
    // Shaped says nothing about the calendar: "13-45" is shaped too, and on_calendar then refuses
    // it.
    form.shaped = true;
    form.month = every(date, 0) ? -1 : two_digit_number(date, 0);
    form.day = every(date, 3) ? -1 : two_digit_number(date, 3);
    return form;
}

// A column past the line's end counts as blank, so that callers may ask about any column from 1 up
// without knowing the line's length. A tab is not blank here.
bool blank_at(std::string_view line, std::size_t col) {
    return col > line.size() || line[col - 1] == ' ';
}

// Stops at the end of a short line. Only byte 32 is blank, so a tab in the range counts as text.
bool has_text(std::string_view line, Columns at) {
    for (std::size_t col = at.first; col <= at.last && col <= line.size(); ++col)
        if (line[col - 1] != ' ') return true;
    return false;
}

// The text of columns first..last (1-based, both included) of line.
std::string_view columns_of(std::string_view line, std::size_t first, std::size_t last) {
    // first must be on the line, or at most one past its end, since substr throws beyond that; a
    // last past the end is simply cut short.
    return line.substr(first - 1, last - first + 1);
}

// The unbroken text that runs from a field's edge into the columns beside it: leftward from
// col while within from..col, or rightward from col up to to.
std::string_view run_left(std::string_view line, std::size_t col, std::size_t from) {
    // The column col itself is taken unchecked, so the caller must have found text there; the
    // result is then never empty.
    std::size_t first = col;
    while (first > from && !blank_at(line, first - 1))
        --first;
    return columns_of(line, first, col);
}
std::string_view run_right(std::string_view line, std::size_t col, std::size_t to) {
    std::size_t last = col;
    // Both limits are needed: to keeps the run inside the gap, and the line's size keeps last on a
    // column that exists.
    while (last < to && last < line.size() && !blank_at(line, last + 1))
        ++last;
    return columns_of(line, col, last);
}

std::string quoted(std::string_view text) {
    // Built up in place: GCC 12 at -O3 takes "\"" + std::string for an overlapping copy
    // (-Wrestrict), which it is not.
    std::string q;
    q.reserve(text.size() + 2);
    q += '"';
    q += text;
    q += '"';
    return q;
}

// The words the interpreter splits an operand into: at blanks and tabs outside double quotes,
// their quotes kept.
std::vector<std::string> words_of(std::string_view operand) {
    std::vector<std::string> words;
    bool quote = false, in_word = false;
    for (char c : operand) {
        // A quote may open or close in the middle of a word, so A" "B is one word. A quote left
        // open makes the rest of the operand a single word.
        if (c == '"') quote = !quote;
        const bool gap = !quote && (c == ' ' || c == '\t');
        // A word is begun only at a character that belongs to it. Runs of blanks therefore make no
        // empty words, and callers may read word[0] without a test.
        if (!gap && !in_word) words.emplace_back();
        if (!gap) words.back() += c;
        in_word = !gap;
    }
    return words;
}

std::size_t word_count(std::string_view operand) {
    return words_of(operand).size();
}

// Whether the operand holds one of chars outside double quotes.
bool has_unquoted(std::string_view operand, std::string_view chars) {
    bool quote = false;
    for (char c : operand) {
        // The state is changed before the character is looked up, so what stands between a pair of
        // quotes is passed over, and so is everything after a quote left open.
        if (c == '"') quote = !quote;
        if (!quote && chars.find(c) != std::string_view::npos) return true;
    }
    return false;
}

// The words of an operand that the copy takes for names: not those of switches alone ("/A",
// "/-Y"), and a "+" join outside quotes counted as the one name it makes.
std::size_t name_word_count(std::string_view operand) {
    std::size_t names = 0;
    // Asked of the whole operand, since the "+" may be a word of its own: "A + B" splits into
    // three words but makes one name.
    const bool joins = has_unquoted(operand, "+");
    for (const std::string& word : words_of(operand)) {
        // Each word is read alone, so that a switch in one word cannot change how another is
        // judged. A word starting with "/" from which the reader does get a name is still counted.
        const CopyArguments read = parse_copy_arguments({word});
        const bool switches_only = word[0] == '/' && read.sources.empty() && !read.target;
        names += !switches_only;
    }
    return joins && names > 1 ? 1 : names;
}

bool opens_a_quote_it_leaves_open(std::string_view operand) {
    std::size_t quotes = 0;
    for (char c : operand)
        quotes += c == '"';
    return quotes % 2 == 1;
}

// The operand as the interpreter hands it on: its double quotes removed.
std::string unquoted(std::string_view operand) {
    std::string name;
    for (char c : operand)
        if (c != '"') name += c;
    return name;
}

// Whether the copy reads more than a name from the operand: a "+" join, a "," ";" or "="
// outside double quotes, or one of the copy's switches glued to its end ("OUT/V"), as the
// copy's own reader finds them.
bool holds_more_than_a_name(std::string_view operand) {
    // The characters are looked for first, outside quotes; only then is the operand given to the
    // copy's reader, whose flags or a mode set on the single source show a switch glued to the
    // name.
    if (has_unquoted(operand, "+,;=")) return true;
    const CopyArguments read = parse_copy_arguments({std::string(operand)});
    return !read.flags.empty() ||
           (read.sources.size() == 1 && read.sources.front().mode != CopyMode::unset);
}

// The operand without the tree switches it holds (tree_command.h), and which they were: its
// words as written, but that a word holding a switch gives its name alone (quoted where it
// must be), joined by one blank.
std::string without_tree_switches(std::string_view operand, TreeOptions& options) {
    bool found = false;
    std::string rest;
    for (const std::string& word : words_of(operand)) {
        const CopyArguments read = parse_copy_arguments({word});
        // options gathers what is found over several calls: callers pass the same object for
        // source and target, so a tree switch in either one marks the whole job.
        const TreeOptions tree = tree_options(read);
        const bool names = read.sources.size() == 1 && !read.target;
        // A word of switches alone has no name, which the reader reports as missing. A word with
        // any other outcome is kept as written, for the other checks to judge.
        if (tree.any() && (names || read.error == CopySyntaxError::missing)) {
            found = true;
            options.subdirectories = options.subdirectories || tree.subdirectories;
            options.empty_directories = options.empty_directories || tree.empty_directories;
            if (!names) continue; // switches only
            rest.append(rest.empty() ? "" : " ").append(command_word(read.sources.front().name));
        } else {
            rest.append(rest.empty() ? "" : " ").append(word);
        }
    }
    // Without a tree switch the operand comes back untouched, its inner blanks included; joining
    // the words again would have shrunk each run of blanks to one.
    return found ? rest : std::string(operand);
}

// A DOS path as the drive letter and the components from its root, when the check can tell
// them: on the current drive (here: "C:\DIR"), or from a drive's root.
std::optional<std::string> absolute_dos_path(std::string_view path, std::string_view here) {
    // here is empty when the current directory could not be read; a drive letter and a colon are
    // the least that is needed to go on.
    if (here.size() < 2) return std::nullopt;
    const std::size_t prefix = drive_prefix_length(path);
    // A path without a drive prefix is on the current drive. The letter is made upper case so that
    // "c:" and "C:" compare equal below.
    const char drive = ascii_upper(prefix ? path[0] : here[0]);
    path.remove_prefix(prefix);
    std::vector<std::string> parts;
    // With here as "C:\SAVE", "OUT" gives "C:\SAVE\OUT" and "\OUT" gives "C:\OUT", while "D:OUT"
    // gives nothing, as it depends on drive D's own directory. An empty path stands for here
    // itself.
    if (path.empty() || !is_separator(path[0])) {
        if (drive != ascii_upper(here[0])) return std::nullopt; // another drive's directory
        append_components(here.substr(2), parts);
    }
    append_components(path, parts);
    // A drive's root has no components and comes out as "C:" without a backslash; whoever compares
    // prefixes must add one.
    std::string text(1, drive);
    text += ':';
    for (const std::string& part : parts)
        text += "\\" + part;
    return text;
}

// An operand whose name the check can look up as it stands: one word, no "~", nothing the
// copy reads apart from the name.
bool plain_operand(std::string_view operand) {
    // The test for an empty operand has to come first, as the next one reads operand[0].
    return !operand.empty() && operand[0] != '~' && word_count(operand) == 1 &&
           !opens_a_quote_it_leaves_open(operand) && !holds_more_than_a_name(operand);
}

void date_findings(std::string_view date, std::vector<Finding>& problems,
                   std::vector<Finding>& notes) {
    // At most one finding per date. The tests run from the worst down: a date without the shape,
    // then one that is on no calendar, then those that are due in some years or months only.
    const DateForm form = date_form_of(date);
    if (!form.shaped) {
        // The longer text, which lists the forms with "**", is used only when the date holds a
        // "*"; "1/2/3" gets the short one.
        problems.push_back(
            problem(date.find('*') == std::string_view::npos
                        ? "the date is not MM-DD, never due"
                        : "the date is not MM-DD, MM-**, **-DD or **-**, never due"));
    } else if (!form.on_calendar()) {
        // "02-30", "04-31" and "00-10" end here. "**-30" and "**-31" do not, as they are due in
        // some months, and get a note below.
        problems.push_back(problem("no calendar has " + std::string(date) + ", never due"));
    } else if ((form.month == 2 || form.month == -1) && form.day == 29) {
        notes.push_back(note(form.month == 2 ? "02-29 is due only in leap years"
                                             : "**-29 is due in February only in leap years"));
    } else if (form.month == -1 && form.day == 30) {
        notes.push_back(note("**-30 is never due in February"));
    } else if (form.month == -1 && form.day == 31) {
        notes.push_back(note("**-31 is due only in the months of 31 days, not in February, April, "
                             "June, September or November"));
    }
}

// A field's text that runs across one of its edges into columns that are ignored.
void cut_findings(std::string_view line, std::vector<Finding>& warnings) {
    auto lost = [](std::string_view text) { return "the " + quoted(text); };
    // A cut needs text on both sides of the edge. A source begun two columns early, "C:\DATA" from
    // column 6, has "C:" in columns 6-7 and is read as "\DATA"; the warning names "C:" as lost.
    if (!blank_at(line, kDateGap.last) && !blank_at(line, kSourceColumns.first))
        warnings.push_back(
            warning("the source is cut at column " + std::to_string(kSourceColumns.first) + ": " +
                    lost(run_left(line, kDateGap.last, kDateGap.first)) + " before it is lost"));
    // Columns 41 and 42 decide for the source, columns 43 and 44 for the target. A source of 36
    // characters from column 8 reaches column 43 and so loses its last two.
    const bool source_runs_on =
        !blank_at(line, kSourceColumns.last) && !blank_at(line, kOperandGap.first);
    const bool target_runs_in =
        !blank_at(line, kOperandGap.last) && !blank_at(line, kTargetColumns.first);
    const std::string_view gap_run =
        source_runs_on ? run_right(line, kOperandGap.first, kOperandGap.last) : std::string_view();
    // When text fills the gap from one field to the other, one warning stands for both cuts, as it
    // cannot be told which operand the two characters belong to.
    if (source_runs_on && target_runs_in && gap_run.size() == kOperandGap.width()) {
        warnings.push_back(warning("the source runs on across columns " +
                                   std::to_string(kOperandGap.first) + "-" +
                                   std::to_string(kOperandGap.last) +
                                   " into the target: " + lost(gap_run) + " between them is lost"));
    } else {
        if (source_runs_on)
            warnings.push_back(warning("the source is cut at column " +
                                       std::to_string(kSourceColumns.last) + ": " + lost(gap_run) +
                                       " after it is lost"));
        if (target_runs_in)
            warnings.push_back(warning(
                "the target is cut at column " + std::to_string(kTargetColumns.first) + ": " +
                lost(run_left(line, kOperandGap.last, kOperandGap.first)) + " before it is lost"));
    }
    // The target has no field after it, so its lost text is followed to the next blank or the
    // line's end, not just to the end of a gap.
    if (!blank_at(line, kTargetColumns.last) && !blank_at(line, kTargetColumns.last + 1))
        warnings.push_back(warning(
            "the target is cut at column " + std::to_string(kTargetColumns.last) + ": " +
            lost(run_right(line, kTargetColumns.last + 1, line.size())) + " after it is lost"));
}

void tab_findings(std::string_view line, std::vector<Finding>& warnings) {
    std::string columns;
    std::size_t tabs = 0;
    // Collects the 1-based columns, with a comma before each but the first: tabs in columns 6 and
    // 42 give "6, 42".
    for (std::size_t col = 1; col <= line.size(); ++col)
        if (line[col - 1] == '\t') columns += (tabs++ ? ", " : "") + std::to_string(col);
    if (tabs == 1)
        warnings.push_back(warning("a tab in column " + columns +
                                   ": it counts as one column, however wide an editor shows it"));
    else if (tabs > 1)
        warnings.push_back(warning("tabs in columns " + columns +
                                   ": each counts as one column, however wide an editor shows it"));
}

// other_words is the number of names in the other operand, needed because the copy sees the words
// of both in one command.
void operand_findings(const char* what, std::string_view operand, std::size_t other_words,
                      std::vector<Finding>& warnings) {
    const std::string the = std::string("the ") + what;
    if (!operand.empty() && operand[0] == '~')
        warnings.push_back(warning(
            the + " begins with \"~\": no shell expands it here, \"~\" is taken as a name"));
    const std::size_t words = name_word_count(operand);
    // The copy takes two names at most. Source "MY FILE" with target "OUT" makes 2 + 1 = 3, too
    // many; with no target it makes 2, and "FILE" is taken as the target.
    if (words > 1)
        warnings.push_back(
            warning(the + " holds a blank or tab outside double quotes: copy reads it as " +
                    std::to_string(words) + " words" +
                    (words + other_words > 2 ? " (\"Too many parameters\")"
                                             : ", the second as the target")));
    if (opens_a_quote_it_leaves_open(operand))
        warnings.push_back(warning(the + " opens a double quote that it does not close"));
}

// A switch the copy does not know fails the job before anything is made, every time; a host
// directory of one part ("/tmp") reads as such a switch.
void switch_findings(const JobFields& fields, std::vector<Finding>& problems) {
    // Source words first, then target words, and parsed together, so that the reader meets them in
    // the order of the command. The operands are taken as written in the line.
    std::vector<std::string> words = words_of(fields.source_spec);
    for (std::string& word : words_of(fields.target_spec))
        words.push_back(std::move(word));
    const CopyArguments read = parse_copy_arguments(words);
    if (read.error == CopySyntaxError::invalid_switch)
        problems.push_back(problem(
            "the copy reads " + read.subject + " as a switch and refuses it (\"Invalid switch - " +
            read.subject + "\"); as a path, write \\ for that /, or end a directory with /"));
}

// The month and day keys of today and the six days after it.
std::vector<std::string> next_seven_keys(Runtime& rt) {
    using namespace std::chrono;
    LocalTime now = rt.system.local_time();
    // Counting in sys_days carries the sum over the ends of months and years: from 2026-12-29 the
    // keys run 12-29, 12-30, 12-31, 01-01 and on to 01-04.
    sys_days today = year_month_day{year{now.year}, month{static_cast<unsigned>(now.month)},
                                    day{static_cast<unsigned>(now.day)}};
    std::vector<std::string> keys;
    for (int i = 0; i < 7; ++i) {
        year_month_day d{today + days{i}};
        // "MM-DD" and its closing NUL take 6 of the 8 bytes.
        char key[8];
        std::snprintf(key, sizeof key, "%02u-%02u", static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
        keys.emplace_back(key);
    }
    return keys;
}

std::string shown_operand(std::string_view operand) {
    return operand.empty() ? "(none)" : std::string(operand);
}

} // namespace

// A problem is printed without a prefix; only the two milder kinds are marked.
std::string finding_text(const Finding& finding) {
    switch (finding.severity) {
    case Severity::warning: return "warning: " + finding.text;
    case Severity::note: return "note: " + finding.text;
    case Severity::problem: break;
    }
    return finding.text;
}

// Looks at the text of the line alone, never at the disk. The findings come back as problems, then
// warnings, then notes, whatever order the checks ran in.
std::vector<Finding> check_job_line(std::string_view line) {
    // These two return at once, since the other checks would only add findings about a line that
    // is never due. The first also makes line[0] and the substr below valid.
    if (line.empty()) return {problem("empty line, never due")};
    if (line[0] == '\t') return {problem("begins with a tab, never due")};
    std::vector<Finding> problems, warnings, notes;
    date_findings(line.substr(kDateColumns.first - 1, kDateColumns.width()), problems, notes);
    for (Columns gap : {kDateGap, kOperandGap})
        if (has_text(line, gap))
            problems.push_back(problem("text in columns " + std::to_string(gap.first) + "-" +
                                       std::to_string(gap.last) + " is ignored"));
    // The size test keeps the range in order: the columns run from 78 to the line's end, and a
    // line of 77 or fewer has none. Trailing blanks are not reported.
    if (line.size() > kTargetColumns.last && has_text(line, {kTargetColumns.last + 1, line.size()}))
        problems.push_back(
            problem("text past column " + std::to_string(kTargetColumns.last) + " is ignored"));
    JobFields fields;
    cut_fields(line, fields);
    if (fields.source_spec.empty()) problems.push_back(problem("no source"));
    if (fields.target_spec.empty()) problems.push_back(problem("no target"));
    cut_findings(line, warnings);
    tab_findings(line, warnings);
    TreeOptions tree;
    // Tree switches are taken out before words are counted, so that they are not mistaken for
    // names. Both results are needed before either operand is judged, as each call also takes the
    // other's count.
    const std::string source = without_tree_switches(fields.source_spec, tree);
    const std::string target = without_tree_switches(fields.target_spec, tree);
    operand_findings("source", source, name_word_count(target), warnings);
    operand_findings("target", target, name_word_count(source), warnings);
    // This check gets the fields as they stand in the line, with the tree switches still in them.
    switch_findings(fields, problems);
    problems.insert(problems.end(), warnings.begin(), warnings.end());
    problems.insert(problems.end(), notes.begin(), notes.end());
    return problems;
}

// Looks for a job that was indented by mistake. Comments that begin with ";" or "|" give no
// finding.
std::vector<Finding> check_comment_line(std::string_view line) {
    if (line.empty() || line[0] != ' ') return {};
    const std::size_t at = line.find_first_not_of(' ');
    // at counts from 0. npos has to be ruled out first, as adding the width to it would wrap round
    // to a small number and pass the length test.
    if (at == std::string_view::npos || line.size() < at + kDateColumns.width()) return {};
    const std::string_view date = line.substr(at, kDateColumns.width());
    // With one blank in front, at is 1, the date stands in columns 2-6 and column 7 must be blank.
    // A longer run of text there is taken for prose.
    if (!date_form_of(date).shaped || !blank_at(line, at + kDateColumns.width() + 1)) return {};
    if (!has_text(line, kSourceColumns) || !has_text(line, kTargetColumns)) return {};
    return {warning("a comment, as it begins with a blank, though it holds the date " +
                    std::string(date) + " in columns " + std::to_string(at + 1) + "-" +
                    std::to_string(at + kDateColumns.width()) +
                    " and two operands: a job's date begins in column 1")};
}

// Gives at most one warning and stays silent whenever a name cannot be looked up as it stands or a
// lookup fails. The source is judged first; the target matters only when several files may be
// copied.
std::vector<Finding> check_job_paths(Drives& drives, const JobFields& fields) {
    TreeOptions tree;
    const std::string source_spec = without_tree_switches(fields.source_spec, tree);
    const std::string target_spec = without_tree_switches(fields.target_spec, tree);
    // A tree copy follows other rules for its target, so it is judged apart, with the operands
    // already freed of their switches.
    if (tree.any()) return check_tree_paths(drives, source_spec, target_spec);
    if (!plain_operand(fields.source_spec)) return {};
    const std::string source = unquoted(fields.source_spec);
    const std::size_t name_at = last_component_at(source);
    // Wildcards are looked for in the last component only, as that is where a pattern may stand.
    const bool pattern = source.find_first_of("*?", name_at) != std::string::npos;
    if (pattern) {
        const std::string dir = source.substr(0, name_at);
        // A pattern's own directory is there: the current one, or a drive's.
        if (!dir.empty() && dir != source.substr(0, drive_prefix_length(source))) {
            const Result<PathKind> kind = drives.path_kind(dir);
            if (kind.ok() && kind.value() != PathKind::directory)
                return {warning("the source's directory " + dir + " does not exist now")};
        }
    } else {
        const Result<PathKind> kind = drives.path_kind(source);
        if (!kind.ok()) return {};
        if (kind.value() == PathKind::missing)
            return {warning("the source " + source + " does not exist now")};
        // One file may go to a target of any kind without being joined to others, so the target is
        // not looked at.
        if (kind.value() == PathKind::file) return {};
    }
    if (!plain_operand(fields.target_spec)) return {};
    const std::string target = unquoted(fields.target_spec);
    if (names_null_device(target)) return {};
    const Result<PathKind> kind = drives.path_kind(target);
    // Whatever is no directory goes on to the warning, a missing target as well as an existing
    // file. The null device was let through above.
    if (!kind.ok() || kind.value() == PathKind::directory) return {};
    return {warning("the target " + target + " is no directory now, and the source is a " +
                    (pattern ? "pattern" : "directory") +
                    ": the copy joins the files into one, each read up to its first Ctrl-Z "
                    "(ASCII mode)")};
}

std::vector<Finding> check_tree_paths(Drives& drives, std::string_view source_spec,
                                      std::string_view target_spec) {
    // As in check_job_paths, nothing is said about operands that cannot be looked up as they
    // stand.
    if (!plain_operand(source_spec) || !plain_operand(target_spec)) return {};
    const std::string source = unquoted(source_spec), target = unquoted(target_spec);
    const std::size_t name_at = last_component_at(source);
    std::string dir = source; // the directory the tree starts at
    if (source.find_first_of("*?", name_at) != std::string::npos) {
        // The tree starts at the directory that holds the pattern; for a pattern without one dir
        // is empty, which absolute_dos_path reads as the current directory. A single file is
        // treated the same way below.
        dir = source.substr(0, name_at);
    } else {
        const Result<PathKind> kind = drives.path_kind(source);
        if (!kind.ok()) return {};
        if (kind.value() == PathKind::missing)
            return {warning("the source " + source + " does not exist now")};
        if (kind.value() == PathKind::file) dir = source.substr(0, name_at);
    }
    const Result<PathKind> kind = drives.path_kind(target);
    if (kind.ok() && kind.value() == PathKind::file)
        return {warning("the target " + target +
                        " is a file now: a copy of a tree goes into a directory, and is refused")};
    const Result<std::string> here = drives.current_directory();
    // When the current directory cannot be read, the empty text makes absolute_dos_path return
    // nothing, even for a path from a root, and the comparison is given up.
    const std::optional<std::string> from = absolute_dos_path(dir, here.ok() ? here.value() : "");
    const std::optional<std::string> to = absolute_dos_path(target, here.ok() ? here.value() : "");
    if (!from || !to) return {};
    // The backslash at the end keeps "C:\SAVE2" from counting as inside "C:\SAVE", while
    // "C:\SAVE\OLD" does. The same directory has no such ending and is compared on its own.
    const std::string outer = from->back() == '\\' ? *from : *from + "\\";
    if (same_ignoring_case(*from, *to) ||
        (to->size() > outer.size() && same_ignoring_case(to->substr(0, outer.size()), outer)))
        return {warning("the target " + target + " is inside the source " + source +
                        ": a copy into itself, refused before anything is written")};
    return {};
}

std::vector<Finding> check_text_mark(TextMark mark) {
    switch (mark) {
    case TextMark::utf8:
        return {warning("the file begins with a UTF-8 byte-order mark: this program skips it, a "
                        "DOS-era reader takes it into line 1's date")};
    case TextMark::utf16_little_endian:
    case TextMark::utf16_big_endian:
        return {warning(std::string("the file is UTF-16 (") +
                        (mark == TextMark::utf16_little_endian ? "little" : "big") +
                        "-endian, with a byte-order mark): this program reads it as its text, "
                        "a DOS-era reader finds a NUL byte in every character")};
    case TextMark::none: break;
    }
    return {};
}

// Reads the whole schedule once and reports as it goes, while the jobs for the coming days are
// kept until after the summary. No job is run.
void schedule_check(Runtime& rt, const std::string& drive) {
    const std::vector<std::string> keys = next_seven_keys(rt);
    // The schedule is opened in the current directory of the current drive, so the drive is
    // switched before open_input and back again after close_all.
    switch_drive(rt, drive);
    // One list for each key, under the same index.
    std::vector<std::vector<std::string>> due(keys.size());
    long number = 0, jobs = 0, comments = 0;
    long counts[3] = {}; // problems, warnings, notes
    auto say = [&](const std::string& where, const std::vector<Finding>& findings) {
        for (const Finding& finding : findings) {
            // The severity is used as the index, so its values must stay 0, 1 and 2 in the order
            // problem, warning, note.
            ++counts[static_cast<int>(finding.severity)];
            rt.console.print_line(where + ": " + finding_text(finding));
        }
    };
    rt.channels.open_input(kScheduleName, kScheduleChannel);
    // The mark is asked for after opening and before the first line is read, so its warning comes
    // ahead of all others.
    say(kScheduleName, check_text_mark(rt.channels.text_mark(kScheduleChannel)));
    std::string spill;
    std::string_view line;
    JobFields fields;
    while (rt.channels.next_line(kScheduleChannel, spill, line)) {
        // Comment lines are numbered too, so that the number matches the line in an editor.
        const std::string where = "line " + std::to_string(++number);
        if (is_comment_line(line)) {
            ++comments;
            say(where, check_comment_line(line));
            continue;
        }
        // An empty line is no comment and counts as a job line; check_job_line then reports it.
        ++jobs;
        cut_fields(line, fields);
        rt.console.print_line(where + ": source: " + shown_operand(fields.source_spec));
        rt.console.print_line(where + ": target: " + shown_operand(fields.target_spec));
        // False for a line that no day can make due. Its operands and findings are still printed,
        // but no command, no path check and no place in the list of days.
        const bool ever_due =
            !line.empty() && line[0] != '\t' && date_form_of(fields.date_field).on_calendar();
        if (ever_due) {
            const std::string command = copy_command_of(fields.source_spec, fields.target_spec);
            rt.console.print_line(where + ": command: " += command);
            if (const std::optional<std::string> xcopy = xcopy_command_text(command))
                rt.console.print_line(where + ": command on Windows: " += *xcopy);
        }
        say(where, check_job_line(line));
        if (!ever_due) continue;
        say(where, check_job_paths(rt.host.drives(), fields));
        // A job is listed under each day it covers: "**-**" appears seven times, "12-24" at most
        // once.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (date_due(fields.date_field, keys[i]))
                due[i].push_back(where + ": " + shown_operand(fields.source_spec) + " to " +
                                 shown_operand(fields.target_spec));
    }
    rt.channels.close_all();
    switch_drive(rt, rt.start_directory);
    rt.console.print_line(std::to_string(jobs) + " job lines, " + std::to_string(comments) +
                          " comment lines");
    rt.console.print_line("problems " + std::to_string(counts[0]) + ", warnings " +
                          std::to_string(counts[1]) + ", notes " + std::to_string(counts[2]));
    rt.console.print_line("Due in the next seven days:");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (due[i].empty()) rt.console.print_line("  " + keys[i] + "  nothing due");
        for (const std::string& job : due[i])
            rt.console.print_line("  " + keys[i] + "  " + job);
    }
    // Notes alone leave the exit status as it was; one problem or warning is enough to set it to
    // 1.
    if (counts[0] || counts[1]) rt.end_status = 1;
}

} // namespace marloven
