// The POSIX host: its parts wired together behind the Host interface.
#include "services/host/posix/posix_host.h"

#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "services/host/common/cp437.h"
#include "services/host/posix/builtin/interpreter.h"
#include "services/host/posix/comspec.h"
#include "services/host/posix/fd.h"
#include "services/host/posix/host_file.h"
#include "services/host/posix/redirected_input.h"
#include "services/host/posix/signals.h"
#include "services/host/posix/standard_streams.h"

extern char** environ;

namespace marloven {

namespace {

bool colour_wanted() {
    const char* no_colour = getenv("NO_COLOR");
    return !(no_colour && *no_colour);
}

// A terminal that takes no sequences at all (TERM=dumb, as editors' shell buffers set).
bool dumb_terminal() {
    const char* term = getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
}

std::string working_directory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

} // namespace

PosixHost::PosixHost(int argc, char** argv) {
    open_closed_standard_streams(); // first: before any file takes descriptor 0, 1 or 2
    stdin_console_ = isatty(0) == 1;
    stdout_console_ = isatty(1) == 1;
    for (int i = 1; i < argc; ++i)
        args_.emplace_back(argv[i]);
    drives_ = DriveTable::from_environment(
        [this](std::string_view name) { return environment(name); }, working_directory());
    comspec_ = environment("COMSPEC");
    install_signal_handlers();
    output_kind_ = !stdout_console_  ? OutputKind::redirected
                   : dumb_terminal() ? OutputKind::plain_terminal
                                     : OutputKind::screen;
    // The terminal's screen side (sequences, size, cursor query) only for a screen.
    terminal_ = std::make_unique<Terminal>(stdin_console_, output_kind_ == OutputKind::screen,
                                           colour_wanted());
}

PosixHost::~PosixHost() {
    flush();
}

std::unique_ptr<Host> make_host(int argc, char** argv) {
    return std::make_unique<PosixHost>(argc, argv);
}

void PosixHost::write_stdout(std::string_view bytes) {
    if (output_kind_ == OutputKind::plain_terminal) {
        for (char c : bytes) {
            if (c == '\r' || c == '\n' || c == '\t' || c == '\a')
                stdout_buffer_ += c;
            else
                stdout_buffer_ += cp437_glyph(static_cast<std::uint8_t>(c));
        }
    } else {
        stdout_buffer_.append(bytes);
    }
    if (stdout_buffer_.size() >= 64 * 1024) flush();
}

void PosixHost::flush() {
    terminal_->flush();
    write_all(1, stdout_buffer_); // closed pipe, full disk: the run goes on
    stdout_buffer_.clear();
}

KeyPoll PosixHost::poll_key(std::string& key) {
    if (stdin_console_) return terminal_->poll_key(key) ? KeyPoll::key : KeyPoll::none;
    return poll_redirected_key(key);
}

void PosixHost::wait_for_key(int timeout_ms) {
    flush();
    if (stdin_console_) {
        terminal_->wait_for_key(timeout_ms);
        return;
    }
    wait_for_redirected_input(timeout_ms);
}

bool PosixHost::take_pause_request() {
    // What the terminal has sent since the last look, up to a keystroke; Ctrl+S among it.
    if (stdin_console_) terminal_->read_pending_keys();
    return terminal_->take_pause_request();
}

void PosixHost::discard_keys() {
    if (stdin_console_) terminal_->discard_keys();
}

LocalTime PosixHost::local_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return {parts.tm_year + 1900,
            parts.tm_mon + 1,
            parts.tm_mday,
            parts.tm_hour,
            parts.tm_min,
            parts.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

void PosixHost::sleep_ms(int ms) {
    flush();
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::optional<std::string> PosixHost::environment(std::string_view name) const {
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
    }
    return std::nullopt;
}

Result<std::string> PosixHost::current_directory() {
    std::string text = drives_.current_directory_text();
    if (text.empty()) return Failure::error(kDeviceUnavailable); // the start drive was not found
    return text;
}

Result<std::unique_ptr<HostFile>> PosixHost::open_read(std::string_view dos_name) {
    return open_dos_file(drives_, dos_name);
}

Result<int> PosixHost::run_command(std::string_view text) {
    flush();
    if (!comspec_) return run_builtin_command(text, drives_, break_signal_pending);
    return run_comspec(*comspec_, text, drives_.current_host_directory());
}

} // namespace marloven
