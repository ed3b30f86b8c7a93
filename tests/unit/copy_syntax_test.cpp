// The copy command's operands: switches glued or apart and their scope, "+" joins, the
// names DOS makes of quoted and dotted operands, and the refusals.
#include <gtest/gtest.h>

#include "services/host/posix/builtin/command_text.h"
#include "services/host/posix/builtin/copy_syntax.h"

namespace marloven {
namespace {

// The arguments as one line: each source and the target with its mode (a ascii, b binary,
// - unset), the sources joined by "+", then "->" and the target, then the flags.
std::string shown(const CopyArguments& args) {
    // The brackets make blanks at the ends of a name visible and let an empty name show as "[]".
    auto one = [](const CopyName& n) {
        const char* mode = n.mode == CopyMode::ascii ? "a" : n.mode == CopyMode::binary ? "b" : "-";
        return "[" + n.name + "]" + mode;
    };
    std::string text;
    // The text is empty only before the first source, since each one adds at least its brackets;
    // that is why the test for "+" needs no counter.
    for (const CopyName& n : args.sources)
        text += (text.empty() ? "" : "+") + one(n);
    // A missing target adds nothing, so a lone source reads "[A.TXT]-" with no arrow.
    if (args.target) text += " -> " + one(*args.target);
    for (const std::string& f : args.flags)
        text += " /" + f;
    return text;
}

// Operands take the same way as a typed line: the command text reader splits them first, then the
// copy parser gets the raw words. With the plain words "A/V" in quotes would look like a name with
// a switch. The leading "copy" gives the first word that is dropped here, so empty operands become
// an empty list.
CopyArguments parsed(const std::string& operands) {
    CommandText line = parse_command_text("copy " + operands);
    EXPECT_EQ(line.error, CommandTextError::none);
    return parse_copy_arguments({line.raw_words.begin() + 1, line.raw_words.end()});
}

// A mode switch changes the name just before it and holds for the names after it. In /A A.TXT /B B
// the /A marks A.TXT as ascii, then /B turns it to binary and carries on to B. In /A A.TXT B /B
// only B is changed, as A.TXT is no longer the last name.
TEST(CopySyntax, SwitchesGluedOrApartAndTheirScope) {
    // A slash may also part directories, so SUB/S1.TXT stays one name, while /tmp/x1/dst/V loses
    // only its final /V. Flags are listed in upper case in the order they first appear, a repeated
    // one once: /s and then B/E/S give /S /E.
    struct Case {
        std::string operands, shown;
    } cases[] = {
        {"A.TXT ..\\OUT/V", "[A.TXT]- -> [..\\OUT]- /V"},
        {"A.TXT/V ..\\OUT", "[A.TXT]- -> [..\\OUT]- /V"},
        {"A.TXT /Y", "[A.TXT]- /Y"},
        {"/Y A.TXT", "[A.TXT]- /Y"},
        {"a.txt /v /-y b", "[a.txt]- -> [b]- /V /-Y"},
        {"A.TXT/A/V B", "[A.TXT]a -> [B]a /V"},
        {"/A A.TXT B", "[A.TXT]a -> [B]a"},
        {"/A A.TXT /B B", "[A.TXT]b -> [B]b"},
        {"/A A.TXT B /B", "[A.TXT]a -> [B]b"},
        {"A.TXT /a+B.TXT /b C", "[A.TXT]a+[B.TXT]b -> [C]b"},
        {"/b A.TXT+B.TXT C /a", "[A.TXT]b+[B.TXT]b -> [C]a"},
        {"SUB/S1.TXT ..\\OUT", "[SUB/S1.TXT]- -> [..\\OUT]-"},
        {"/tmp/src/a.txt /tmp/dst", "[/tmp/src/a.txt]- -> [/tmp/dst]-"},
        {"/tmp/x1/a.txt /tmp/x1/dst/V", "[/tmp/x1/a.txt]- -> [/tmp/x1/dst]- /V"},
        {"src/a.txt ../dst", "[src/a.txt]- -> [../dst]-"},
        {"A.TXT /V/Y", "[A.TXT]- /V /Y"},
        {"\"A/V\" B", "[A/V]- -> [B]-"},
        {"/s A.TXT B/E/S", "[A.TXT]- -> [B]- /S /E"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.operands);
        CopyArguments args = parsed(k.operands);
        EXPECT_EQ(args.error, CopySyntaxError::none);
        EXPECT_EQ(shown(args), k.shown);
    }
}

TEST(CopySyntax, JoinsAndNames) {
    // Trailing blanks and dots fall away from a name, so "NEW . " becomes NEW. The dot stays in
    // "*." and "A?.", where it is part of the pattern, and "." and ".." remain directories. A "+"
    // joins with or without blanks around it, so A.TXT +B.TXT+ C.TXT is three sources and no
    // target.
    struct Case {
        std::string operands, shown;
    } cases[] = {
        {"A.TXT+B.TXT AB.TXT", "[A.TXT]-+[B.TXT]- -> [AB.TXT]-"},
        {"A.TXT + B.TXT AB.TXT", "[A.TXT]-+[B.TXT]- -> [AB.TXT]-"},
        {"A.TXT +B.TXT+ C.TXT", "[A.TXT]-+[B.TXT]-+[C.TXT]-"},
        {"B.TXT+A.TXT", "[B.TXT]-+[A.TXT]-"},
        {"\"A+B.TXT\" C", "[A+B.TXT]- -> [C]-"},
        {"\"A.TXT \" \"..\\OUT\\ \"", "[A.TXT]- -> [..\\OUT\\]-"},
        {"A.TXT ..\\OUT\\NEW.", "[A.TXT]- -> [..\\OUT\\NEW]-"},
        {"\"A .\" \"..\\OUT\\NEW . \"", "[A]- -> [..\\OUT\\NEW]-"},
        {"NOEXT. ..\\OUT", "[NOEXT]- -> [..\\OUT]-"},
        {"*. ..\\OUT", "[*.]- -> [..\\OUT]-"},
        {"A?. .", "[A?.]- -> [.]-"},
        {"A.TXT ..", "[A.TXT]- -> [..]-"},
        {"\"\" B", "[]- -> [B]-"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.operands);
        CopyArguments args = parsed(k.operands);
        EXPECT_EQ(args.error, CopySyntaxError::none);
        EXPECT_EQ(shown(args), k.shown);
    }
}

TEST(CopySyntax, Refusals) {
    // The subject is the operand or switch at fault and is empty for the other errors. An invalid
    // switch outranks a surplus name even when it comes later: A.TXT B C /X reports /X, not C. A
    // "+" must stand between two sources, so one at either end, a doubled one or one in the target
    // is a syntax error.
    struct Case {
        std::string operands;
        CopySyntaxError error;
        std::string subject;
    } cases[] = {
        {"A.TXT /X", CopySyntaxError::invalid_switch, "/X"},
        {"A.TXT ..\\OUT/Q", CopySyntaxError::invalid_switch, "/Q"},
        {"A.TXT B C /X", CopySyntaxError::invalid_switch, "/X"},
        {"A.TXT B C", CopySyntaxError::too_many, "C"},
        {"", CopySyntaxError::missing, ""},
        {"/V", CopySyntaxError::missing, ""},
        {"+A.TXT B", CopySyntaxError::syntax, ""},
        {"A.TXT+", CopySyntaxError::syntax, ""},
        {"A.TXT++B.TXT", CopySyntaxError::syntax, ""},
        {"A.TXT B+C", CopySyntaxError::syntax, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.operands);
        CopyArguments args = parsed(k.operands);
        EXPECT_EQ(args.error, k.error);
        EXPECT_EQ(args.subject, k.subject);
    }
}

} // namespace
} // namespace marloven
