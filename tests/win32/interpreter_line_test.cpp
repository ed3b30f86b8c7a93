// The interpreter's switches and command text, exactly as the interpreter receives them, and
// the environment its commands run in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/host/win32/interpreter_line.h"

namespace marloven {
namespace {

// Checks what the interpreter is handed: its argument text, which depends on the program's name,
// and its environment block. For cmd.exe the special characters are quoted and a tree copy is
// turned into xcopy, while COMMAND.COM gets the text unchanged after /C. In the environment,
// COPYCMD is forced to /Y and the other entries keep their order.
struct LineCase {
    const char* text;
    const char* cmd_exe; // after "/V:OFF /C "
};

TEST(InterpreterLine, SpecialCharactersReachCmdExeAsThemselves) {
    // Outside quotes a special character gets a pair of its own, so R&D becomes R"&"D. Inside
    // quotes the same pair around "%" closes the user's quotes before it and opens them again
    // after it: "x%OS%y z" becomes "x"%"OS"%"y z". cmd.exe expands variables even within quotes,
    // so quoting alone would not keep %OS% as it is.
    const LineCase cases[] = {
        {"copy A.DAT B.DAT > NUL", "copy A.DAT B.DAT > NUL"},
        {"copy R&D.DAT out2.dat > NUL", "copy R\"&\"D.DAT out2.dat > NUL"},
        {"copy a^b.txt out1.txt > NUL", "copy a\"^\"b.txt out1.txt > NUL"},
        {"copy p(1).txt q(2).txt > NUL", "copy p\"(\"1\")\".txt q\"(\"2\")\".txt > NUL"},
        {"copy x%PATH%y.txt o.txt > NUL", "copy x\"%\"PATH\"%\"y.txt o.txt > NUL"},
        {"copy 50%.txt %%.txt > NUL", "copy 50\"%\".txt \"%\"\"%\".txt > NUL"},
        {"copy !PATH!.txt o.txt > NUL", "copy !PATH!.txt o.txt > NUL"}, // /V:OFF
        // Inside the user's quotes "^&()" are literal already; "%" leaves the quotes.
        {"copy \"a b&(^).txt\" o > NUL", "copy \"a b&(^).txt\" o > NUL"},
        {"copy \"x%OS%y z\" o > NUL", "copy \"x\"%\"OS\"%\"y z\" o > NUL"},
        {"copy \"a\"&b o > NUL", "copy \"a\"\"&\"b o > NUL"},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(cmd_exe_text(c.text), c.cmd_exe) << c.text;
        EXPECT_EQ(interpreter_arguments("C:\\windows\\system32\\cmd.exe", c.text),
                  std::string("/V:OFF /C ") + c.cmd_exe)
            << c.text;
    }
}

// A tree copy reaches cmd.exe as its xcopy, quoted as a copy is; COMMAND.COM gets the text.
TEST(InterpreterLine, TreeCopyBecomesXcopy) {
    // The switches are taken off before the quoting, wherever they stood, and /S /I /Y follow the
    // operands, with /E last when it was given. In the third row the quoted operand keeps its "&"
    // as it is, while the bare R&D gets quotes around its own.
    const LineCase cases[] = {
        {"copy NOTES E:\\NOTES /S > NUL", "xcopy NOTES E:\\NOTES /S /I /Y > NUL"},
        {"copy NOTES/s/e E:\\NOTES > NUL", "xcopy NOTES E:\\NOTES /S /I /Y /E > NUL"},
        {"copy \"R&D NOTES\" R&D /S > NUL", "xcopy \"R&D NOTES\" R\"&\"D /S /I /Y > NUL"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(interpreter_arguments("C:\\windows\\system32\\cmd.exe", c.text),
                  std::string("/V:OFF /C ") + c.cmd_exe)
            << c.text;
    EXPECT_EQ(interpreter_arguments("C:\\COMMAND.COM", "copy A B /S > NUL"),
              "/C copy A B /S > NUL");
}

// Between two "%" of the cmd.exe form there is always a quote at both ends: a name that no
// variable has, so that cmd.exe leaves the text as it is.
TEST(InterpreterLine, TextBetweenTwoPercentSignsIsNoVariableName) {
    for (const char* text : {"x%PATH%y", "%%%", "\"%a%\"", "a%\"b c\"%d", "%~dp0%*%1"}) {
        const std::string line = cmd_exe_text(text);
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i] == '%') at.push_back(i);
        // Without a "%" the loop below would check nothing and pass.
        ASSERT_FALSE(at.empty()) << text;
        // Neighbours are taken in pairs, so n signs give n - 1 stretches. "%%%" becomes "%""%""%"
        // with every sign in quotes, and the text between two signs is then "" and not empty.
        for (std::size_t k = 0; k + 1 < at.size(); ++k) {
            EXPECT_EQ(line[at[k] + 1], '"') << text << " as " << line;
            EXPECT_EQ(line[at[k + 1] - 1], '"') << text << " as " << line;
        }
    }
}

TEST(InterpreterLine, CommandComGetsTheTextAsItIs) {
    // The last part of the path decides, in any letter case. A name that merely begins with
    // command.com, such as command.com.exe below, gets the cmd.exe form.
    for (const char* program : {"C:\\COMMAND.COM", "c:\\dos\\command.com", "command.com"})
        EXPECT_EQ(interpreter_arguments(program, "copy R&D.DAT %X% > NUL"),
                  "/C copy R&D.DAT %X% > NUL")
            << program;
    EXPECT_EQ(interpreter_arguments("C:\\tools\\command.com.exe", "copy a&b c"),
              "/V:OFF /C copy a\"&\"b c");
}

// Builds an environment block as Windows lays it out: a zero after each entry and one more to end
// the block. No entries give that last zero alone.
std::u16string block_of(const std::vector<std::u16string>& entries) {
    std::u16string block;
    for (const auto& e : entries)
        block.append(e).push_back(u'\0');
    block.push_back(u'\0');
    return block;
}

struct EnvironmentCase {
    const char* name;
    std::vector<std::u16string> given, want;
};

TEST(CommandEnvironment, CopyCmdIsSlashYWhateverTheUserSet) {
    // COPYCMD holds default switches for copy, and /-Y there would make it ask before overwriting.
    // The new entry goes in its sorted place, between ComSpec and PATH in the first row, and
    // replaces all spellings of the name, so copycmd and CopyCmd leave one entry. The whole name
    // must match: COPYCM and COPYCMDX stay.
    const EnvironmentCase cases[] = {
        {"none set",
         {u"=C:=C:\\work", u"ComSpec=C:\\cmd.exe", u"PATH=C:\\bin"},
         {u"=C:=C:\\work", u"ComSpec=C:\\cmd.exe", u"COPYCMD=/Y", u"PATH=C:\\bin"}},
        {"/-Y replaced",
         {u"ComSpec=x", u"COPYCMD=/-Y", u"TEMP=t"},
         {u"ComSpec=x", u"COPYCMD=/Y", u"TEMP=t"}},
        {"any case, twice",
         {u"a=1", u"copycmd=/-Y", u"CopyCmd=/V", u"z=2"},
         {u"a=1", u"COPYCMD=/Y", u"z=2"}},
        {"a longer name kept",
         {u"COPYCM=2", u"COPYCMDX=1"},
         {u"COPYCM=2", u"COPYCMD=/Y", u"COPYCMDX=1"}},
        {"last", {u"A=1", u"B=="}, {u"A=1", u"B==", u"COPYCMD=/Y"}},
        {"empty", {}, {u"COPYCMD=/Y"}},
    };
    for (const EnvironmentCase& c : cases)
        EXPECT_EQ(command_environment(block_of(c.given)), block_of(c.want)) << c.name;
}

} // namespace
} // namespace marloven
