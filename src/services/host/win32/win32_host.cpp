// The Windows host: its parts wired together behind the Host roles.
#include "services/host/win32/win32_host.h"

#include "services/host/win32/environment.h"
#include "services/host/win32/wide_text.h"

namespace marloven {

namespace {

// The command line's text after the program's name, as the system keeps it.
std::string command_tail_text() {
    const wchar_t* line = GetCommandLineW();
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    std::size_t n = 0;
    while (p[n])
        ++n;
    return utf8_of_utf16(u16(p, n));
}

std::vector<std::string> words_after_name() {
    std::vector<std::string> words;
    std::string tail = command_tail_text();
    if (!tail.empty()) words.push_back(tail);
    return words;
}

bool colour_wanted() {
    std::optional<std::string> no_colour = environment_value("NO_COLOR");
    return !no_colour || no_colour->empty();
}

} // namespace

Win32Host::Start::Start() {
    console.in = GetStdHandle(STD_INPUT_HANDLE);
    console.out = GetStdHandle(STD_OUTPUT_HANDLE);
    console.in_console = GetConsoleMode(console.in, &console.in_mode) != 0;
    console.out_console = GetConsoleMode(console.out, &console.out_mode) != 0;
    if (!console.in_console) in_type = GetFileType(console.in);
    install_console_control(console);
    take_console_modes();
}

Win32Host::Win32Host()
    : args_(words_after_name()),
      screen_(start_.console.out, start_.console.out_console, colour_wanted()),
      keyboard_(screen_, start_.console.in, start_.console.in_console, start_.in_type),
      clock_(screen_), commands_(screen_, drives_, start_.console.in, start_.console.out) {}

Win32Host::~Win32Host() {
    screen_.flush();
}

std::optional<std::string> Win32Host::environment(std::string_view name) const {
    return environment_value(name);
}

std::unique_ptr<Host> make_host(int, char**) {
    return std::make_unique<Win32Host>();
}

} // namespace marloven
