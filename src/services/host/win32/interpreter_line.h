// What a Windows host hands the command interpreter besides the program's name: the switches
// and the command text in the form cmd.exe reads as the text itself, and the environment the
// command runs in. Written portably (no platform header), so that the unit tests check the
// exact lines.
//
// cmd.exe gives meaning to characters that are legal in file names. "^", "&", "(" and ")"
// are literal between double quotes: each one outside quotes is put in a pair of its own
// ("R&D.DAT" becomes R"&"D.DAT), and copy drops the quotes from the name as it drops any.
// "%" is not made literal by quotes: on a /C command line cmd.exe expands %NAME% whenever
// NAME is set, and leaves the text as it is when NAME is unset. Each "%" is therefore put in
// quotes as well, inside quotes by closing and reopening them, so that the text between two
// "%" always begins and ends with a quote: no variable of that name is set, and the "%"s
// stay. "!" is meaningful only with delayed expansion, which the registry can turn on for
// every cmd.exe: /V:OFF turns it off for the command, and "!" needs nothing else. The
// user's own quotes are kept (they keep blanks inside one name), and "<", ">" and "|",
// which no file name holds, keep their meaning: the " > NUL" at the end stays a redirection.
//
// A copy of a directory with everything below it ("/S", "/E": tree_command.h) becomes
// cmd.exe's "xcopy SOURCE TARGET /S /I /Y" (and "/E"), quoted the same way; xcopy honours
// COPYCMD as copy does, so the environment below answers its question too.
//
// COMMAND.COM, the interpreter of the DOS family, knows neither the switch nor these
// characters: it gets "/C TEXT" with the text as it is.
#pragma once

#include <string>
#include <string_view>

namespace marloven {

// The command text as cmd.exe reads it back to the same text.
std::string cmd_exe_text(std::string_view text);
// Whether the interpreter is named COMMAND.COM (any case, any directory).
bool named_command_com(std::string_view program);
// The words after the interpreter's name: "/V:OFF /C " and the text in cmd.exe's form (a
// tree copy as xcopy), or
// "/C " and the text as it is for an interpreter named COMMAND.COM (any case, any
// directory).
std::string interpreter_arguments(std::string_view program, std::string_view text);

// The environment a command runs in: the program's own (block: NAME=VALUE strings, each
// ended by a NUL, the block by one more), every COPYCMD dropped and COPYCMD=/Y put in its
// place in the order of names (the system keeps them sorted, case left aside). copy asks
// before it overwrites a file unless it runs in a batch file, and COPYCMD=/-Y asks always;
// a command's output goes to NUL and its answer would come from standard input, so a
// question would hold the run, invisibly. /Y answers it beforehand, whatever the user set.
std::u16string command_environment(std::u16string_view block);

} // namespace marloven
