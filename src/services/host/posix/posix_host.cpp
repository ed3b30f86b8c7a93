// The POSIX host: its parts wired together behind the Host roles.
#include "services/host/posix/posix_host.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "services/host/posix/signals.h"
#include "services/host/posix/standard_streams.h"

// Start readies the standard descriptors and signal handlers, and the host's constructor then
// builds the roles from what Start found, the arguments and the environment. The drive table,
// COMSPEC and environment() share one lookup that scans environ directly.
extern char** environ;

namespace marloven {

namespace {

// An empty NO_COLOR counts as unset.
bool colour_wanted() {
    const char* no_colour = getenv("NO_COLOR");
    return !(no_colour && *no_colour);
}

// A terminal that takes no sequences at all (TERM=dumb, as editors' shell buffers set).
bool dumb_terminal() {
    const char* term = getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

// Empty when getcwd fails, as for a path that does not fit in PATH_MAX.
std::string working_directory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::optional<std::string> environment_value(std::string_view name) {
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The size test keeps entry[name.size()] inside the entry, and the '=' test rejects longer
        // names: PATH finds "/bin" in "PATH=/bin" but skips "PATHS=/bin".
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
    }
    return std::nullopt;
}

OutputKind output_kind_of(bool stdout_console) {
    // TERM matters only when the output is a terminal.
    return !stdout_console   ? OutputKind::redirected
           : dumb_terminal() ? OutputKind::plain_terminal
                             : OutputKind::screen;
}

std::vector<std::string> words_after_name(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    return words;
}

} // namespace

PosixHost::Start::Start() {
    open_closed_standard_streams(); // first: before any file takes descriptor 0, 1 or 2
    stdin_console = isatty(0) == 1;
    stdout_console = isatty(1) == 1;
    install_signal_handlers();
}

// Members are built in the order the class declares them: start_ must stay first there, and
// terminal_ and table_ ahead of the parts that take them.
PosixHost::PosixHost(int argc, char** argv)
    : args_(words_after_name(argc, argv)),
      table_(DriveTable::from_environment(environment_value, working_directory())),
      terminal_(start_.stdin_console, output_kind_of(start_.stdout_console), colour_wanted()),
      keyboard_(terminal_, start_.stdin_console), clock_(terminal_), drives_(table_),
      commands_(terminal_, table_, environment_value("COMSPEC")) {}

PosixHost::~PosixHost() {
    // The members are destroyed only after this body, so terminal_ is still whole here.
    terminal_.flush();
}

std::unique_ptr<Host> make_host(int argc, char** argv) {
    return std::make_unique<PosixHost>(argc, argv);
}

std::optional<std::string> PosixHost::environment(std::string_view name) const {
    return environment_value(name);
}

} // namespace marloven
