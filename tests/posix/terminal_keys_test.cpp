// The POSIX host's keyboard on a real pseudo-terminal: the break check's look for Ctrl+S
// reads from the terminal only what is new, so that keys typed ahead stay in its queue for
// the program that comes next. Each case runs the host in a child whose standard input is
// the terminal (its signal handlers and SIGIO as in a run); the test types into it, one step
// at a time, and reads what is left in the queue once the child has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "services/break_check.h"
#include "services/host/posix/posix_host.h"

namespace marloven {
namespace {

using namespace std::chrono_literals;

struct KeyCase {
    const char* name;
    const char* typed_first; // typed before the poll
    bool look_before_poll;   // a look that finds the queue as it is, before the poll
    bool sigio_after_poll;   // a SIGIO that announces nothing new
    const char* typed_after; // typed after the poll has taken its key
    const char* key;         // what the poll takes
    bool paused;             // what the look after the poll finds
    const char* unread;      // left in the terminal's queue at the end
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

void send_byte(int fd, char c) {
    while (write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

char receive_byte(int fd) {
    char c = 0;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
}

long queued_on_stdin() {
    int n = 0;
    return ioctl(0, FIONREAD, &n) == 0 ? n : -1;
}

// Until the terminal has announced count bytes with SIGIO.
bool wait_for_announced(AttentionFlag* attention, long count) {
    for (int i = 0; i < 2000; ++i) {
        if (attention->load() != 0 && queued_on_stdin() == count) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The child's side: the steps of the case, its findings written to report.
[[noreturn]] void run_child(const KeyCase& c, int slave, int to_parent, int from_parent) {
    dup2(slave, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    char name[] = "marloven";
    char* argv[] = {name, nullptr};
    std::string report;
    {
        PosixHost host(1, argv);
        BreakCheck check(host.keyboard(), host.screen());
        check(); // the first look, with nothing typed yet
        AttentionFlag* attention = host.keyboard().attention_flag();
        send_byte(to_parent, 'r');
        receive_byte(from_parent);
        if (!wait_for_announced(attention, static_cast<long>(strlen(c.typed_first))))
            report = "no SIGIO for the first keys";
        if (c.look_before_poll) check();
        std::string key;
        if (host.keyboard().poll_key(key) != KeyPoll::key) key = "(none)";
        if (c.sigio_after_poll) raise(SIGIO);
        if (*c.typed_after) {
            attention->store(0);
            send_byte(to_parent, 'r');
            receive_byte(from_parent);
            if (!wait_for_announced(attention, static_cast<long>(strlen(c.typed_after))))
                report = "no SIGIO for the later keys";
        }
        bool paused = host.keyboard().take_pause_request();
        if (report.empty()) report = key + (paused ? "|paused" : "|not paused");
    }
    for (char ch : report)
        send_byte(to_parent, ch);
    _exit(0);
}

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, LookReadsOnlyWhatIsNew) {
    const KeyCase& c = GetParam();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        close(up[0]);
        close(down[1]);
        run_child(c, slave, up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);
    for (const char* typed : {c.typed_first, c.typed_after}) {
        if (!*typed) continue;
        EXPECT_EQ(receive_byte(up[0]), 'r');
        ASSERT_EQ(write(master, typed, strlen(typed)), static_cast<ssize_t>(strlen(typed)));
        send_byte(down[1], 'g');
    }
    std::string report;
    for (char ch; read(up[0], &ch, 1) == 1;)
        report += ch;
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report, std::string(c.key) + (c.paused ? "|paused" : "|not paused"));
    std::string unread;
    for (pollfd p{slave, POLLIN, 0}; poll(&p, 1, 100) > 0 && (p.revents & POLLIN);) {
        char buf[64];
        ssize_t n = read(slave, buf, sizeof buf);
        if (n <= 0) break;
        unread.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(unread, c.unread);
    close(up[0]);
    close(down[1]);
    close(slave);
    close(master);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeys,
    ::testing::Values(
        // The poll read the key its SIGIO announced; the look after it has nothing new.
        KeyCase{"SigioOfTheKeyThePollRead", "abc\r", false, false, "", "a", false, "bc\r"},
        // A SIGIO that comes late, or for output, announces nothing to read either.
        KeyCase{"SigioWithNothingNew", "abc\r", true, true, "", "a", false, "bc\r"},
        // What comes after the poll is looked at: a Ctrl+S there pauses.
        KeyCase{"CtrlSTypedAfterThePoll", "a", false, false, "\x13", "a", true, ""},
        // A key typed after the poll is held as the pending key, and nothing behind it is
        // read, not even a Ctrl+S; at the end the held key goes back in front of it.
        KeyCase{"KeyTypedAfterThePollIsHeld", "a", false, false, "b\x13", "a", false, "b\x13"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace marloven
