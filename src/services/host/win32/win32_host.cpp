// The host on Windows: the console through the console API, Ctrl+C through a console
// control handler, the system's own drives and per-drive current directories, and copies
// through the interpreter named by COMSPEC (cmd.exe). Redirected standard handles take
// the redirected path: bytes through WriteFile and ReadFile.
#include <windows.h>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

#include "services/host/host.h"
#include "services/host/win32/console_keys.h"
#include "services/host/win32/console_screen.h"
#include "services/host/win32/error_numbers.h"
#include "services/host/win32/handle.h"
#include "services/host/win32/wide_text.h"
#include "services/text/ascii.h"
#include "services/text/dos_path.h"

namespace marloven {

namespace {

const wchar_t* wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
std::u16string_view u16(const wchar_t* s, std::size_t n) {
    return {reinterpret_cast<const char16_t*>(s), n};
}

// What the console control handler shares with the program's thread. The handler runs
// on a thread of its own.
struct ControlState {
    std::atomic<bool> break_request{false};
    std::atomic<bool> command_running{false};
    std::atomic<bool> break_during_command{false};
    std::atomic<DWORD> command_group{0}; // the running command's process group

    AttentionFlag attention{0};
    Handle wake; // set at every break request: ends a wait at once
    // The console modes found at start, given back when the console window closes.
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    DWORD in_mode = 0, out_mode = 0;
    bool in_console = false, out_console = false;
};
// Never destroyed: the handler may run until the process has ended.
ControlState& g_control = *new ControlState;

void give_back_modes() {
    if (g_control.in_console) SetConsoleMode(g_control.in, g_control.in_mode);
    if (g_control.out_console) SetConsoleMode(g_control.out, g_control.out_mode);
}

BOOL WINAPI on_console_control(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // During a command the key is the command's. The command runs in a process group of
        // its own, which a Ctrl+C does not reach, and gets it from here as Ctrl+Break: so the
        // break is always seen here before the command can end from it.
        if (g_control.command_running) {
            g_control.break_during_command = true;
            if (DWORD group = g_control.command_group)
                GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
            return TRUE;
        }
        g_control.break_request = true;
        g_control.attention = 1;
        SetEvent(g_control.wake.get());
        return TRUE;
    default: // the console closes, the user logs off, the system shuts down
        give_back_modes();
        return FALSE;
    }
}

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

class Win32File final : public HostFile {
  public:
    explicit Win32File(Handle h) : h_(std::move(h)) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (ReadFile(h_.get(), buffer, want, &got, nullptr)) return std::size_t{got};
        DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return std::size_t{0};
        return Failure::error(read_error_number(e), static_cast<int>(e), "reading");
    }

  private:
    Handle h_;
};

// Makes a standard handle inheritable, so that a command gets the same streams.
void inheritable(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

bool drive_exists(char letter) {
    if (!(GetLogicalDrives() & (1u << (letter - 'A')))) return false;
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

class Win32Host final : public Host,
                        public Screen,
                        public Keyboard,
                        public Clock,
                        public Drives,
                        public Commands {
  public:
    Win32Host() {
        in_ = GetStdHandle(STD_INPUT_HANDLE);
        out_ = GetStdHandle(STD_OUTPUT_HANDLE);
        stdin_console_ = GetConsoleMode(in_, &in_mode_) != 0;
        stdout_console_ = GetConsoleMode(out_, &out_mode_) != 0;
        if (!stdin_console_) in_type_ = GetFileType(in_);
        std::string tail = command_tail_text();
        if (!tail.empty()) args_.push_back(tail);

        g_control.wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        g_control.in = in_;
        g_control.out = out_;
        g_control.in_mode = in_mode_;
        g_control.out_mode = out_mode_;
        g_control.in_console = stdin_console_;
        g_control.out_console = stdout_console_;
        SetConsoleCtrlHandler(on_console_control, TRUE);
        take_modes();
        std::optional<std::string> no_colour = environment("NO_COLOR");
        if (stdout_console_)
            screen_ = std::make_unique<ConsoleScreen>(out_, !no_colour || no_colour->empty());
        if (stdin_console_) start_watcher();
    }

    ~Win32Host() override {
        flush();
        if (watcher_.joinable()) {
            SetEvent(stop_.get());
            watcher_.join();
        }
    }

    Screen& screen() override { return *this; }
    Keyboard& keyboard() override { return *this; }
    Clock& clock() override { return *this; }
    Drives& drives() override { return *this; }
    Commands& commands() override { return *this; }

    OutputKind output_kind() const override {
        return stdout_console_ ? OutputKind::screen : OutputKind::redirected;
    }
    bool stdin_is_console() const override { return stdin_console_; }

    void write_stdout(std::string_view bytes) override {
        stdout_buffer_.append(bytes);
        if (stdout_buffer_.size() >= 64 * 1024) flush();
    }

    ScreenSize screen_size() override { return screen_->size(); }
    CellPos query_cursor() override { return screen_->cursor(); }
    void set_print_area(int bottom_row) override { screen_->set_print_area(bottom_row); }
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) override {
        screen_->put_cell(row, col, ch, attr);
    }
    void scroll_print_area(std::uint8_t attr) override { screen_->scroll_print_area(attr); }
    void clear_print_area(std::uint8_t attr) override { screen_->clear_print_area(attr); }
    void place_cursor(int row, int col) override { screen_->place_cursor(row, col); }
    void bell() override { screen_->bell(); }

    void flush() override {
        if (screen_) screen_->flush();
        std::size_t done = 0;
        while (done < stdout_buffer_.size()) {
            DWORD wrote = 0;
            DWORD want = static_cast<DWORD>(stdout_buffer_.size() - done);
            if (!WriteFile(out_, stdout_buffer_.data() + done, want, &wrote, nullptr) || !wrote)
                break; // a closed pipe or a full disk: the run goes on
            done += wrote;
        }
        stdout_buffer_.clear();
    }

    KeyPoll poll_key(std::string& key) override {
        if (!stdin_console_) return poll_redirected(key);
        read_events();
        if (keys_.empty()) return KeyPoll::none;
        key = keys_.front();
        keys_.pop_front();
        return KeyPoll::key;
    }

    void wait_for_key(int timeout_ms) override {
        flush();
        if (g_control.break_request) return;
        if (stdin_console_) {
            read_events();
            if (!keys_.empty()) return;
            HANDLE handles[2] = {in_, g_control.wake.get()};
            WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(timeout_ms));
            return;
        }
        if (in_type_ != FILE_TYPE_PIPE) return; // a file or a device: data or its end at once
        // A pipe cannot be waited on: look at it in short steps.
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            DWORD available = 0;
            if (!PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr) || available) return;
            if (WaitForSingleObject(g_control.wake.get(), 20) == WAIT_OBJECT_0) return;
        }
    }

    void discard_keys() override {
        if (!stdin_console_) return;
        FlushConsoleInputBuffer(in_);
        keys_.clear();
    }

    bool take_break_request() override { return g_control.break_request.exchange(false); }

    bool take_pause_request() override {
        if (stdin_console_) read_events();
        bool pause = pause_;
        pause_ = false;
        return pause;
    }

    AttentionFlag* attention_flag() override { return &g_control.attention; }

    LocalTime local_time() override {
        SYSTEMTIME t;
        GetLocalTime(&t);
        return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    }

    void sleep_ms(int ms) override {
        flush();
        WaitForSingleObject(g_control.wake.get(), static_cast<DWORD>(ms));
    }

    const std::vector<std::string>& arguments() const override { return args_; }

    std::optional<std::string> environment(std::string_view name) const override {
        // Environment names are not case-sensitive on Windows ("ComSpec" is the usual one).
        std::u16string wname = utf16_of_text(name);
        DWORD n = GetEnvironmentVariableW(wide(wname), nullptr, 0);
        if (n == 0) return std::nullopt;
        std::wstring value(n, L'\0');
        n = GetEnvironmentVariableW(wide(wname), value.data(), n);
        return utf8_of_utf16(u16(value.data(), n));
    }

    Result<std::string> current_directory() override {
        wchar_t buf[MAX_PATH * 4];
        DWORD n = GetCurrentDirectoryW(sizeof buf / sizeof buf[0], buf);
        // A directory without a drive letter (a network path) has no DOS form.
        if (n == 0 || n >= sizeof buf / sizeof buf[0] || n < 3 || buf[1] != L':')
            return Failure::error(kDeviceUnavailable, static_cast<int>(GetLastError()));
        std::string dir = utf8_of_utf16(u16(buf, n));
        dir[0] = ascii_upper(dir[0]);
        if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
        return dir;
    }

    Result<> change_drive(char letter) override {
        letter = ascii_upper(letter);
        if (!drive_exists(letter))
            return Failure::error(kDeviceUnavailable, 0, std::string(1, letter) + ":");
        // The drive being left keeps its current directory in its "=L:" entry, as cmd.exe
        // keeps it, so that selecting it again returns there.
        Result<std::string> here = current_directory();
        if (here.ok()) {
            const wchar_t name[] = {L'=', static_cast<wchar_t>(here.value()[0]), L':', 0};
            SetEnvironmentVariableW(name, wide(utf16_of_text(here.value())));
        }
        const wchar_t drive[] = {static_cast<wchar_t>(letter), L':', 0};
        if (!SetCurrentDirectoryW(drive)) {
            DWORD e = GetLastError();
            return Failure::error(drive_error_number(e), static_cast<int>(e),
                                  std::string(1, letter) + ":");
        }
        return {};
    }

    Result<std::unique_ptr<HostFile>> open_read(std::string_view dos_name) override {
        if (drive_prefix_length(dos_name) && !drive_exists(ascii_upper(dos_name[0])))
            return Failure::error(kDeviceUnavailable, 0, std::string(dos_name));
        Handle h(CreateFileW(wide(utf16_of_text(dos_name)), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h) {
            DWORD e = GetLastError();
            return Failure::error(open_error_number(e), static_cast<int>(e), std::string(dos_name));
        }
        return std::unique_ptr<HostFile>(std::make_unique<Win32File>(std::move(h)));
    }

    void release_terminal() override {
        flush();
        if (screen_) screen_->give_back();
        give_back_modes();
        g_control.break_during_command = false;
        g_control.command_running = true;
    }

    void reclaim_terminal() override {
        g_control.command_running = false;
        take_modes();
        if (screen_) screen_->take_again();
    }

    Result<int> run_command(std::string_view text) override {
        flush();
        std::string program;
        if (auto comspec = environment("COMSPEC")) {
            program = *comspec;
        } else {
            Result<std::string> here = current_directory();
            program = (here.ok() ? here.value().substr(0, 2) : "") + "\\COMMAND.COM";
        }
        std::u16string app = utf16_of_text(program);
        std::u16string line = u"\"" + app + u"\" /C " + utf16_of_text(text);
        std::wstring mutable_line(reinterpret_cast<const wchar_t*>(line.c_str()), line.size());

        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        inheritable(in_);
        inheritable(out_);
        inheritable(err);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_;
        si.hStdOutput = out_;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(wide(app), mutable_line.data(), nullptr, nullptr, TRUE,
                            CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
            DWORD e = GetLastError();
            return Failure::error(start_error_number(e), static_cast<int>(e),
                                  "starting " + program);
        }
        Handle process(pi.hProcess);
        Handle(pi.hThread).reset(); // only the process is waited for
        g_control.command_group = pi.dwProcessId;
        if (g_control.break_during_command) // came while the command was being started
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId);
        WaitForSingleObject(process.get(), INFINITE);
        g_control.command_group = 0;
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        process.reset();
        // A command that a Ctrl+C reached has not done its work, whatever it reports (under
        // Wine a command ended by Ctrl+C reports 0).
        if (g_control.break_during_command && code == 0) code = STATUS_CONTROL_C_EXIT;
        return static_cast<int>(code);
    }

    void restore_terminal() override {
        flush();
        if (screen_) screen_->give_back();
        give_back_modes();
    }

  private:
    // Line input and echo off, Ctrl+C as a control event, keys as key events.
    void take_modes() {
        if (stdin_console_) {
            DWORD mode = in_mode_ & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT |
                                      ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
            SetConsoleMode(in_, mode | ENABLE_PROCESSED_INPUT);
        }
        if (stdout_console_) SetConsoleMode(out_, out_mode_ | ENABLE_PROCESSED_OUTPUT);
    }

    // Takes every event the console holds; keys go to the queue, pause keys to the flag.
    void read_events() {
        for (;;) {
            DWORD count = 0;
            if (!GetNumberOfConsoleInputEvents(in_, &count) || count == 0) break;
            INPUT_RECORD records[64];
            DWORD got = 0;
            if (!ReadConsoleInputW(in_, records, count < 64 ? count : 64, &got) || got == 0) break;
            for (DWORD i = 0; i < got; ++i) {
                if (records[i].EventType != KEY_EVENT) continue;
                const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
                KeyEvent e{k.bKeyDown != 0, k.wVirtualKeyCode, k.wVirtualScanCode,
                           static_cast<char16_t>(k.uChar.UnicodeChar)};
                std::string key;
                switch (translate_key(e, key)) {
                case KeyAction::key:
                    for (WORD r = 0; r < (k.wRepeatCount ? k.wRepeatCount : 1); ++r)
                        keys_.push_back(key);
                    break;
                case KeyAction::pause:
                    pause_ = true;
                    g_control.attention = 1;
                    break;
                case KeyAction::none: break;
                }
            }
        }
        SetEvent(drained_.get());
    }

    // One byte of redirected standard input, without waiting.
    KeyPoll poll_redirected(std::string& key) {
        if (in_type_ == FILE_TYPE_PIPE) {
            DWORD available = 0;
            if (!PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr))
                return KeyPoll::end_of_input; // the writer has gone
            if (available == 0) return KeyPoll::none;
        }
        char c;
        DWORD got = 0;
        if (!ReadFile(in_, &c, 1, &got, nullptr) || got == 0) return KeyPoll::end_of_input;
        key.assign(1, c);
        return KeyPoll::key;
    }

    // Announces console input to the break check (Ctrl+S while the run goes on), once per
    // arrival: it waits for input, raises the attention flag, then waits until the program
    // has taken what came.
    void start_watcher() {
        stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        drained_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        watcher_ = std::thread([this] {
            for (;;) {
                HANDLE input[2] = {stop_.get(), in_};
                if (WaitForMultipleObjects(2, input, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
                g_control.attention = 1;
                HANDLE taken[2] = {stop_.get(), drained_.get()};
                if (WaitForMultipleObjects(2, taken, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            }
        });
    }

    HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE;
    DWORD in_mode_ = 0, out_mode_ = 0, in_type_ = FILE_TYPE_UNKNOWN;
    bool stdin_console_ = false, stdout_console_ = false;
    std::string stdout_buffer_;
    std::vector<std::string> args_;
    std::unique_ptr<ConsoleScreen> screen_;
    std::deque<std::string> keys_;
    bool pause_ = false;
    Handle stop_, drained_;
    std::thread watcher_;
};

} // namespace

// The command line comes from GetCommandLineW: argv has lost its blanks and quotes.
std::unique_ptr<Host> make_host(int, char**) {
    return std::make_unique<Win32Host>();
}

} // namespace marloven
