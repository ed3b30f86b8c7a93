// The process against a hostile or unlucky start: closed standard streams, schedule files
// that never end or never answer, and signals at awkward moments. Each run must end the way
// it should, with nothing written where it does not belong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "e2e_support.h"

namespace marloven::testing {
namespace {

using ProcessFaults = E2eTest;

TEST_F(ProcessFaults, ClosedStandardStreamsNeverReachAFile) {
    // Started with descriptors 0, 1 and 2 closed, the files the program opens would take
    // them, and a complaint on standard error would go into a copy's temporary file.
    tmp.write_file("start/s/a.txt", "alpha\n");
    tmp.write_file("start/s/b.txt", "bravo, the whole of it\n");
    const std::string old_a = tmp.write_file("start/t/a.txt", "yesterday's alpha\n");
    chmod(old_a.c_str(), 0444);
    write_schedule({schedule_line(real_today(), "s\\*.txt", "t")});
    RunOptions o = plain_options();
    o.env["LD_PRELOAD"] = ""; // the fake clock's library takes the low descriptors itself
    o.wrapper = {"/bin/sh", "-c", "exec 0<&- 1>&- 2>&- \"$0\" \"$@\""};
    PlainResult r = run_plain(o);
    EXPECT_EQ(describe(r.exit), describe(exit_code(1))) << "a.txt could not be copied";
    EXPECT_EQ(read_file(tmp.at("start/t/b.txt")), "bravo, the whole of it\n");
    EXPECT_EQ(read_file(old_a), "yesterday's alpha\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.at("start/t")),
                            std::filesystem::directory_iterator()),
              2)
        << "a temporary file was left behind";
}

// A schedule that never ends: NUL bytes are dropped but count toward the longest line.
TEST_F(ProcessFaults, ScheduleOfEndlessNulBytesEndsWithError14) {
    std::filesystem::create_symlink("/dev/zero", tmp.at("start/marloven.cfg"));
    PlainResult r = run_plain(plain_options(), 5000ms);
    EXPECT_EQ(describe(r.exit), describe(exit_code(255)));
    EXPECT_NE(r.out.find("\r\nOut of string space in module MARLOVEN at address "),
              std::string::npos)
        << r.out;
}

// Ctrl+C while the schedule is opened or read from a FIFO that gives nothing: "*Break*" at
// once, never "File not found" and never a hang.
enum class FifoWriter { none, silent };
struct FifoCase {
    const char* name;
    FifoWriter writer;
    friend void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }
};
class BreakWhileScheduleWaits : public E2eTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(BreakWhileScheduleWaits, CtrlCBreaksAtOnce) {
    const std::string fifo = tmp.at("start/marloven.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = -1; // read and write: opening does not wait, and nothing is ever written
    if (GetParam().writer == FifoWriter::silent) writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    PtyScreen s(pty_options());
    // The first cursor query comes after the handlers are in place and just before the
    // schedule is opened; a moment later the program waits in its open or its read.
    ASSERT_TRUE(s.wait_for_cursor_queries(1)) << s.screen_text();
    std::this_thread::sleep_for(50ms);
    s.type("\x03");
    EXPECT_TRUE(s.wait_for_text("*Break*", 1000ms)) << s.screen_text();
    expect_exit(s.answer_exit_prompt(), exit_code(0), s);
    EXPECT_FALSE(s.contains("File not found")) << s.screen_text();
    if (writer >= 0) ::close(writer);
}

INSTANTIATE_TEST_SUITE_P(ProcessFaults, BreakWhileScheduleWaits,
                         ::testing::Values(FifoCase{"InOpenWithoutAWriter", FifoWriter::none},
                                           FifoCase{"InReadFromASilentWriter", FifoWriter::silent}),
                         [](const auto& info) { return std::string(info.param.name); });

// The names in a directory.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// During the built-in copy the program keeps its own terminal settings: a Ctrl+S pauses the
// run (never the terminal's output), and keys are neither echoed nor lost.
class KeysDuringBuiltinCopy : public E2eTest {
  protected:
    HeldFifo source{tmp.at("start/SOURCE"), "data\n"};
    void SetUp() override {
        tmp.make_dir("start/out");
        write_schedule({schedule_line("12-31", "SOURCE", "out")});
    }
    // Starts the run, types keys while the copy runs (its temporary file made), then lets
    // the copy end.
    std::unique_ptr<PtyScreen> type_during_copy(std::string_view keys) {
        auto s = std::make_unique<PtyScreen>(pty_options());
        EXPECT_TRUE(s->wait_until([&] { return entries_of(tmp.at("start/out")).size() == 1; }))
            << s->screen_text();
        EXPECT_FALSE(same_settings(s->settings_now(), s->settings_at_start()))
            << "the program's own settings during the copy";
        s->type(keys);
        std::this_thread::sleep_for(100ms);
        source.end_data();
        return s;
    }
};

TEST_F(KeysDuringBuiltinCopy, CtrlSPausesTheRunUntilTheNextKey) {
    std::unique_ptr<PtyScreen> run = type_during_copy("\x13");
    PtyScreen& s = *run;
    EXPECT_FALSE(s.wait_for_text("Copied", 600ms)) << "paused\n" << s.screen_text();
    EXPECT_EQ(s.output().find("Copied"), std::string::npos) << "paused until the next key";
    s.type("k"); // ends the pause, and is taken by it
    ASSERT_TRUE(s.wait_for_text("Copied SOURCE to out")) << s.screen_text();
    ASSERT_TRUE(s.wait_for_text("Displaying for  9 ", 3000ms)) << s.screen_text();
    s.type("k");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(read_file(tmp.at("start/out/SOURCE")), "data\n");
}

TEST_F(KeysDuringBuiltinCopy, KeysTypedWaitForTheCountdownUnechoed) {
    std::unique_ptr<PtyScreen> run = type_during_copy("xy");
    PtyScreen& s = *run;
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(2), "Copied SOURCE to out") << s.screen_text();
    EXPECT_EQ(drawn_numbers(s.output()), std::vector<int>{10}) << "the key ended the countdown";
    EXPECT_FALSE(s.contains("xy")) << s.screen_text();
}

// A Ctrl+C right behind the terminal's answer to the cursor-position query after a copy
// that wrote to the terminal (its note of a subdirectory left out): the answer is not thrown
// away with it, so "*Break*" comes right after the last text written, with no row scrolled
// in before it.
TEST_F(ProcessFaults, CtrlCBehindTheCursorAnswerBreaksInPlace) {
    tmp.write_file("start/IN/A.DAT", "a\n");
    tmp.make_dir("start/IN/SUB");
    tmp.make_dir("start/OUT");
    write_schedule({schedule_line("12-31", "IN", "OUT")});
    PtyOptions o = pty_options();
    o.hold_answers = true;
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_cursor_queries(1)) << "the first query";
    s.answer_held();
    ASSERT_TRUE(s.wait_for_cursor_queries(2)) << "the query after the copy";
    s.answer_held("\x03");
    expect_exit(s.answer_exit_prompt(), exit_code(0), s);
    EXPECT_EQ(s.row_text(2), "1 subdirectory not copied: SUB") << s.screen_text();
    EXPECT_EQ(s.row_text(3), "*Break*") << s.screen_text();
    EXPECT_EQ(s.row_text(4), kExitPrompt) << s.screen_text();
    EXPECT_EQ(read_file(tmp.at("start/OUT/A.DAT")), "a\n");
}

// The number of cursor-position queries the program has sent.
int cursor_queries(const std::string& output) {
    int n = 0;
    for (std::size_t at = output.find("\x1b[6n"); at != std::string::npos;
         at = output.find("\x1b[6n", at + 1))
        ++n;
    return n;
}

// Keys typed before the terminal has answered the start-up cursor query are read with that
// answer; on a run with nothing due none of them is taken, and all go back to the terminal's
// queue for the program that comes next ("sleep 1; marloven; read x" with "ls" typed ahead).
TEST_F(ProcessFaults, KeysTypedBeforeTheCursorAnswerStayForTheNextProgram) {
    write_schedule({});
    PtyOptions o = pty_options();
    o.hold_answers = true;
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_cursor_queries(1));
    s.type("ls\r");
    std::this_thread::sleep_for(50ms);
    s.answer_held();
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_TRUE(s.contains("No files needed to be copied today...")) << s.screen_text();
    EXPECT_EQ(s.unread_input(), "ls\n");
}

// A slow link: every answer to the cursor-position query comes 400 ms late, after the
// program has stopped waiting for it. A late answer is never taken for a key (the countdown
// runs on until a key is typed) and never left behind for the shell.
TEST_F(ProcessFaults, LateCursorAnswersAreNeitherKeysNorLeftForTheShell) {
    tmp.write_file("start/A.DAT", "a\n");
    write_schedule(
        {schedule_line("12-31", "A.DAT", "B.DAT"), schedule_line("12-31", "A.DAT", "C.DAT")});
    PtyOptions o = pty_options();
    o.hold_answers = true;
    PtyScreen s(o);
    std::atomic<bool> stop{false};
    std::thread slow_link([&] {
        for (int answered = 0; !stop;) {
            if (!s.wait_for_cursor_queries(answered + 1, 100ms)) continue;
            std::this_thread::sleep_for(400ms);
            s.answer_held();
            ++answered;
        }
    });
    const bool counted_down = s.wait_for_text("Displaying for  8", 6000ms);
    s.type("x");
    std::optional<Exit> exit = s.wait_exit();
    stop = true;
    slow_link.join();
    EXPECT_TRUE(counted_down) << "a late answer ended the countdown\n" << s.screen_text();
    expect_exit(exit, exit_code(0), s);
    // Without an answer in time, the lines go on from where the program left the cursor.
    int first = 0;
    for (int row = 1; row <= s.rows() && !first; ++row)
        if (s.row_text(row) == "Copied A.DAT to B.DAT") first = row;
    ASSERT_GT(first, 0) << s.screen_text();
    EXPECT_EQ(s.row_text(first + 1), "Copied A.DAT to C.DAT") << s.screen_text();
    EXPECT_EQ(s.unread_input().find('R'), std::string::npos) << "an answer was left for the shell";
}

// A terminal that never answers is asked once, not once more after every copy.
TEST_F(ProcessFaults, ATerminalThatNeverAnswersIsAskedOnce) {
    tmp.write_file("start/A.DAT", "a\n");
    std::vector<std::string> lines;
    for (const char* target : {"B.DAT", "C.DAT", "D.DAT", "E.DAT", "F.DAT"})
        lines.push_back(schedule_line("12-31", "A.DAT", target));
    write_schedule(lines);
    PtyOptions o = pty_options();
    o.hold_answers = true; // and never given
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_text("Displaying for", 6000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(cursor_queries(s.output()), 1);
}

// A terminal that answers is asked at the start and after a command that wrote to it, not
// after every copy: a built-in copy that says nothing leaves the cursor where it was put.
TEST_F(ProcessFaults, TheCursorIsAskedForOnlyAfterACommandThatWrote) {
    tmp.write_file("start/A.DAT", "a\n");
    std::vector<std::string> lines;
    for (const char* target : {"B.DAT", "C.DAT", "D.DAT", "E.DAT"})
        lines.push_back(schedule_line("12-31", "A.DAT", target));
    lines.push_back(schedule_line("12-31", "MISSING.DAT", "F.DAT")); // complains
    lines.push_back(schedule_line("12-31", "A.DAT", "G.DAT"));
    write_schedule(lines);
    PtyScreen s(pty_options());
    ASSERT_TRUE(s.wait_for_text("Displaying for", 6000ms)) << s.screen_text();
    s.type("x");
    expect_exit(s.wait_exit(), exit_code(1), s);
    EXPECT_EQ(cursor_queries(s.output()), 2) << "at the start and after the complaint";
    int first = 0;
    for (int row = 1; row <= s.rows() && !first; ++row)
        if (s.row_text(row) == "Copied A.DAT to B.DAT") first = row;
    ASSERT_GT(first, 0) << s.screen_text();
    EXPECT_EQ(s.row_text(first + 3), "Copied A.DAT to E.DAT") << s.screen_text();
    EXPECT_NE(s.row_text(first + 4).find("MISSING.DAT"), std::string::npos) << s.screen_text();
    EXPECT_EQ(s.row_text(first + 6), "Copied A.DAT to G.DAT") << s.screen_text();
}

// The smallest screens: the print area is every row but the last, even when that is a single
// row, and the last row (here the shell's prompt line) is never written.
struct SmallScreenCase {
    const char* name;
    int rows, start_row;
    friend void PrintTo(const SmallScreenCase& c, std::ostream* os) { *os << c.name; }
};
class SmallScreen : public E2eTest, public ::testing::WithParamInterface<SmallScreenCase> {};

TEST_P(SmallScreen, LastRowUntouched) {
    const SmallScreenCase& c = GetParam();
    write_schedule({});
    PtyOptions o = pty_options();
    o.rows = c.rows;
    o.start_row = c.start_row;
    o.prefill.assign(static_cast<std::size_t>(c.rows), "");
    o.prefill.back() = "$ marloven";
    PtyScreen s(o);
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(s.row_text(c.rows), "$ marloven") << s.screen_text();
    // The closing lines scroll through the print area; the credit line stays on the row
    // above the cursor when there is one.
    EXPECT_EQ(s.cursor(), (Pos{c.rows - 1, 1})) << s.screen_text();
    EXPECT_EQ(s.row_text(c.rows - 1), "") << s.screen_text();
    if (c.rows > 2) {
        EXPECT_EQ(s.row_text(c.rows - 2), credit_line(kDiamond)) << s.screen_text();
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessFaults, SmallScreen,
                         ::testing::Values(SmallScreenCase{"TwoRowsFromTheTop", 2, 1},
                                           SmallScreenCase{"TwoRowsFromTheLastRow", 2, 2},
                                           SmallScreenCase{"ThreeRowsFromTheLastRow", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run with one copy through the recording interpreter, started and waited for until its
// countdown shows.
class AtCountdown : public E2eTest {
  protected:
    RecordingInterpreter interpreter{tmp};
    std::unique_ptr<PtyScreen> start() {
        write_schedule({schedule_line("12-31", "A", "B")});
        PtyOptions o = pty_options();
        o.env["COMSPEC"] = interpreter.path();
        auto s = std::make_unique<PtyScreen>(o);
        EXPECT_TRUE(s->wait_for_text("Displaying for ")) << s->screen_text();
        return s;
    }
};

// Keys typed ahead: the countdown takes the first, and the rest stays in the terminal's
// queue for the program that comes next, an Enter as the line end it is there.
TEST_F(AtCountdown, KeysTypedAheadStayForTheNextProgram) {
    std::unique_ptr<PtyScreen> run = start();
    PtyScreen& s = *run;
    s.type("abc\r");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_EQ(drawn_numbers(s.output()), std::vector<int>{10});
    EXPECT_EQ(s.unread_input(), "bc\n");
}

// The same with SIGIO sent all the time (as a late SIGIO, or one for output, comes): the
// break check looks at the terminal again and again, and still reads none of the keys typed
// ahead. The signals go through a pidfd, so that they never reach another process.
TEST_F(AtCountdown, KeysTypedAheadStayWhileSigioKeepsComing) {
    std::unique_ptr<PtyScreen> run = start();
    PtyScreen& s = *run;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, s.pid(), 0));
    ASSERT_GE(pidfd, 0);
    std::atomic<bool> stop{false};
    std::thread sigio([&] {
        while (!stop && syscall(SYS_pidfd_send_signal, pidfd, SIGIO, nullptr, 0) == 0)
            std::this_thread::sleep_for(20us); // often, and the program still goes on
    });
    std::this_thread::sleep_for(100ms);
    s.type("abc\r");
    std::optional<Exit> exit = s.wait_exit();
    stop = true;
    sigio.join();
    ::close(pidfd);
    expect_exit(exit, exit_code(0), s);
    EXPECT_EQ(drawn_numbers(s.output()), std::vector<int>{10});
    EXPECT_EQ(s.unread_input(), "bc\n");
}

// A signal and its name, for the tables of signals below.
struct SignalCase {
    const char* name;
    int sig;
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};
std::string name_of_case(const ::testing::TestParamInfo<SignalCase>& info) {
    return info.param.name;
}

// Every signal whose default action ends the program gives the terminal back first.
class EndSignalDuringCountdown : public AtCountdown,
                                 public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndSignalDuringCountdown, GivesTheTerminalBack) {
    std::unique_ptr<PtyScreen> run = start();
    PtyScreen& s = *run;
    ASSERT_FALSE(same_settings(s.settings_now(), s.settings_at_start()));
    s.send_signal(GetParam().sig);
    expect_exit(s.wait_exit(), killed_by(GetParam().sig), s);
    expect_terminal_given_back(s);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessFaults, EndSignalDuringCountdown,
    ::testing::Values(SignalCase{"Sigusr1", SIGUSR1}, SignalCase{"Sigusr2", SIGUSR2},
                      SignalCase{"Sigalrm", SIGALRM}, SignalCase{"Sigxcpu", SIGXCPU},
                      SignalCase{"Sigvtalrm", SIGVTALRM}, SignalCase{"Sigprof", SIGPROF},
                      SignalCase{"Sigrtmin", SIGRTMIN}),
    name_of_case);

// An end signal during a built-in copy: the terminal back, the copy's temporary file gone,
// the old target as it was. The source is a FIFO that the test keeps open, so that the copy
// is surely under way when the signal comes.
class EndSignalDuringBuiltinCopy : public E2eTest,
                                   public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndSignalDuringBuiltinCopy, LeavesNoTemporaryFile) {
    HeldFifo source(tmp.at("start/SOURCE"), "the first part of the data\n");
    tmp.write_file("start/out/TARGET", "yesterday's copy\n");
    write_schedule({schedule_line("12-31", "SOURCE", "out\\TARGET")});
    PtyOptions o = pty_options();
    o.wrapper = {"/usr/bin/prlimit", "--core=0"}; // SIGQUIT would leave a core file
    PtyScreen s(o);
    const std::string out = tmp.at("start/out");
    ASSERT_TRUE(s.wait_until([&] { return entries_of(out).size() == 2; }))
        << "the copy's temporary file did not appear";
    s.send_signal(GetParam().sig);
    expect_exit(s.wait_exit(), killed_by(GetParam().sig), s);
    EXPECT_EQ(entries_of(out), std::vector<std::string>{"TARGET"});
    EXPECT_EQ(read_file(tmp.at("start/out/TARGET")), "yesterday's copy\n");
    expect_terminal_given_back(s);
}

INSTANTIATE_TEST_SUITE_P(ProcessFaults, EndSignalDuringBuiltinCopy,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM},
                                           SignalCase{"Sighup", SIGHUP},
                                           SignalCase{"Sigquit", SIGQUIT},
                                           SignalCase{"Sigusr1", SIGUSR1}),
                         name_of_case);

// An end signal while a COMSPEC command runs is passed on to the command, and the program
// waits for it: nothing goes on running after the program has ended.
class EndSignalDuringCommand : public E2eTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndSignalDuringCommand, EndsTheCommandToo) {
    const std::string pid_file = tmp.at("command.pid");
    const std::string script =
        tmp.write_file("interpreter.sh", "#!/bin/sh\n"
                                         "echo $$ > '" +
                                             pid_file +
                                             ".new'\n"
                                             "mv '" +
                                             pid_file + ".new' '" + pid_file +
                                             "'\n"
                                             "exec sleep 30\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    write_schedule({schedule_line("12-31", "A", "B")});
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = script;
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_until([&] { return file_exists(pid_file); }));
    const pid_t command = std::stoi(read_file(pid_file));
    s.send_signal(GetParam().sig);
    expect_exit(s.wait_exit(), killed_by(GetParam().sig), s);
    errno = 0;
    EXPECT_TRUE(kill(command, 0) != 0 && errno == ESRCH) << "the command still runs";
    expect_terminal_given_back(s);
}

INSTANTIATE_TEST_SUITE_P(ProcessFaults, EndSignalDuringCommand,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM},
                                           SignalCase{"Sighup", SIGHUP}),
                         name_of_case);

// A COMSPEC interpreter that notes that it runs, waits until the test lets it end, and notes
// the signals it finds ignored (the SigIgn mask of /proc).
class WaitingInterpreter {
  public:
    explicit WaitingInterpreter(const TempDir& tmp)
        : script_(tmp.at("interpreter.sh")), running_(tmp.at("running")), go_(tmp.at("go")),
          ignored_(tmp.at("ignored")) {
        tmp.write_file("interpreter.sh", "#!/bin/sh\n"
                                         "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > '" +
                                             ignored_ + "'\n: > '" + running_ +
                                             "'\n"
                                             "while [ ! -e '" +
                                             go_ +
                                             "' ]; do sleep 0.05; done\n"
                                             "exit 0\n");
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    const std::string& path() const { return script_; }
    bool running() const { return file_exists(running_); }
    void let_end() const { write_file(go_, ""); }
    // Whether the interpreter started with sig ignored.
    bool ignored(int sig) const {
        const unsigned long long mask = std::stoull(read_file(ignored_), nullptr, 16);
        return (mask >> (sig - 1)) & 1;
    }

  private:
    std::string script_, running_, go_, ignored_;
};

// Ctrl+Z and fg while a COMSPEC command runs: the command keeps the user's terminal as it
// had it (settings, a visible cursor), and the run ends normally.
TEST_F(ProcessFaults, StopAndContinueDuringACommandLeavesTheTerminalToIt) {
    WaitingInterpreter interpreter(tmp);
    write_schedule({schedule_line("12-31", "A", "B")});
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter.path();
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_until([&] { return interpreter.running(); })) << s.screen_text();
    const std::size_t sent_before = s.output().size();
    s.send_signal(SIGTSTP);
    // A SIGCONT throws away a stop signal still pending: wait until the program has given the
    // screen back for the stop.
    for (int waited_ms = 0; s.output().size() == sent_before && waited_ms < 5000; waited_ms += 10)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(s.output().size(), sent_before) << "nothing given back at the stop";
    s.send_signal(SIGCONT);
    std::this_thread::sleep_for(200ms); // time for anything the program would send on resuming
    const std::string sent = s.output().substr(sent_before);
    EXPECT_EQ(sent.find("\x1b[?25l"), std::string::npos) << "the cursor hidden";
    EXPECT_FALSE(std::regex_search(sent, std::regex("\x1b\\[[0-9]+;[0-9]+r")))
        << "a scroll region set";
    expect_terminal_given_back(s);
    interpreter.let_end();
    ASSERT_TRUE(s.wait_for_text("Displaying for ")) << s.screen_text();
    EXPECT_TRUE(s.contains("Copied A to B")) << s.screen_text();
    s.type("k");
    expect_exit(s.wait_exit(), exit_code(0), s);
    expect_terminal_given_back(s);
}

// Started with SIGINT ignored (nohup, or "&" in a script), the program leaves it ignored: a
// SIGINT breaks nothing, and the command inherits it ignored. Other signals ignored at start
// (here SIGPIPE) stay ignored for the command too; those the program handles itself come to
// it at their defaults.
struct IgnoredAtStartCase {
    const char* name;
    const char* trap; // the signals the wrapper ignores
    bool int_ignored, pipe_ignored;
    friend void PrintTo(const IgnoredAtStartCase& c, std::ostream* os) { *os << c.name; }
};
class SignalsIgnoredAtStart : public E2eTest,
                              public ::testing::WithParamInterface<IgnoredAtStartCase> {};

TEST_P(SignalsIgnoredAtStart, StayIgnored) {
    const IgnoredAtStartCase& c = GetParam();
    WaitingInterpreter interpreter(tmp);
    write_schedule({schedule_line("12-31", "A", "B")});
    PtyOptions o = pty_options();
    o.env["COMSPEC"] = interpreter.path();
    o.wrapper = {"/bin/sh", "-c", std::string("trap '' ") + c.trap + "; exec \"$0\" \"$@\""};
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_until([&] { return interpreter.running(); })) << s.screen_text();
    EXPECT_EQ(interpreter.ignored(SIGINT), c.int_ignored);
    EXPECT_EQ(interpreter.ignored(SIGPIPE), c.pipe_ignored);
    EXPECT_FALSE(interpreter.ignored(SIGTERM));
    EXPECT_FALSE(interpreter.ignored(SIGTSTP));
    interpreter.let_end();
    ASSERT_TRUE(s.wait_for_text("Displaying for ")) << s.screen_text();
    EXPECT_TRUE(s.contains("Copied A to B")) << s.screen_text();
    if (c.int_ignored) {
        s.send_signal(SIGINT);
        EXPECT_TRUE(s.wait_for_text("Displaying for  8 ", 4000ms)) << s.screen_text();
    }
    s.type("k");
    expect_exit(s.wait_exit(), exit_code(0), s);
    EXPECT_FALSE(s.contains("*Break*")) << s.screen_text();
}

INSTANTIATE_TEST_SUITE_P(ProcessFaults, SignalsIgnoredAtStart,
                         ::testing::Values(IgnoredAtStartCase{"NoneIgnored", "HUP", false, false},
                                           IgnoredAtStartCase{"IntIgnored", "INT", true, false},
                                           IgnoredAtStartCase{"IntAndPipeIgnored", "INT PIPE", true,
                                                              true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Job control from a shell: a run stopped by Ctrl+Z in the middle of a built-in copy and
// then ended with "kill %1" ends at once and leaves no temporary file; one sent on with "bg"
// runs on without taking the terminal from the shell, and "fg" brings it back.
TEST_F(ProcessFaults, AStoppedRunEndsByKillAndGoesOnInTheBackground) {
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash for job control";
    const std::string fifo = tmp.at("start/slow.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    write_schedule({schedule_line("12-31", "slow.fifo", "out.txt")});
    PtyOptions o = pty_options();
    o.program = "/bin/bash";
    o.args = {"--norc", "--noprofile", "-i"};
    o.env["PS1"] = "$ ";
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_text("$")) << s.screen_text();
    const auto temporary_files = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp.at("start")))
            n += e.path().filename().string().rfind(".out.txt.", 0) == 0;
        return n;
    };
    // Each stop makes the shell say "Stopped" once more (earlier ones stay on the screen).
    const auto stopped_count = [&] {
        const std::string out = s.output();
        int n = 0;
        for (std::size_t at = out.find("Stopped"); at != std::string::npos;
             at = out.find("Stopped", at + 1))
            ++n;
        return n;
    };
    const auto stop = [&] {
        const int before = stopped_count();
        s.type("\x1a"); // Ctrl+Z
        for (int i = 0; i < 500; ++i) {
            if (stopped_count() > before) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    for (const char* then : {"kill %1", "bg"}) {
        SCOPED_TRACE(then);
        s.type(std::string(program_of_this_build()) + "\r");
        // The copy waits in the FIFO's read with some of its data in the temporary file.
        int writer = -1;
        for (int i = 0; i < 500 && writer < 0; ++i) {
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(writer, 0) << "the copy never opened the FIFO";
        ASSERT_EQ(::write(writer, "some data", 9), 9);
        ASSERT_TRUE(s.wait_until([&] { return temporary_files() == 1; })) << s.screen_text();
        ASSERT_TRUE(stop()) << s.screen_text();
        s.type(std::string(then) + "\r");
        if (std::string(then) == "bg") {
            // Running in the background, the run still waits for its data: give them, and
            // its end, then bring it back to take the countdown's key.
            ASSERT_TRUE(s.wait_for_text("marloven &")) << s.screen_text();
            std::this_thread::sleep_for(200ms);
            ::close(writer);
            s.type("fg\r");
            ASSERT_TRUE(s.wait_for_text("Displaying for", 5000ms)) << s.screen_text();
            s.type("x");
            ASSERT_TRUE(s.wait_for_text("Node 99:9999/9999")) << s.screen_text();
            EXPECT_EQ(read_file(tmp.at("start/out.txt")), "some data");
        } else {
            // Ended by the signal, the run removes its temporary file; a run stopped again
            // would keep it until "fg".
            EXPECT_TRUE(s.wait_until([&] { return temporary_files() == 0; }))
                << "the stopped copy kept its temporary file\n"
                << s.screen_text();
            ::close(writer);
            // The shell forgets the ended job only once it has seen it end, which may be
            // after its next prompt: ask until it says so, so that "fg" below means the next
            // run and not this one.
            bool reported = false;
            for (int i = 0; i < 50 && !reported; ++i) {
                s.type("jobs\r");
                reported = s.wait_for_text("Terminated", 100ms);
            }
            ASSERT_TRUE(reported) << "the shell never saw the killed run end\n" << s.screen_text();
        }
    }
    s.type("exit\r");
    s.wait_exit(5000ms);
}

// A terminal that goes away (its window closed, an SSH link dropped) while SIGHUP is ignored
// (nohup) is the end of input: the exit prompt, the countdown and a pause end as they do for
// ended input, instead of waiting for a key that can never come or spinning on the hung-up
// terminal.
struct HangUpCase {
    const char* name;
    bool schedule; // false: no schedule, a run-time error and its exit prompt
    bool pause;    // Ctrl+S at the countdown first
    int status;
};

std::ostream& operator<<(std::ostream& os, const HangUpCase& c) {
    return os << c.name;
}

class HangUp : public E2eTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, EndsTheRunAsEndedInputDoes) {
    const HangUpCase& c = GetParam();
    if (c.schedule) {
        tmp.write_file("start/a.txt", "alpha\n");
        write_schedule({schedule_line("12-31", "a.txt", "b.txt")});
    }
    PtyOptions o = pty_options();
    o.wrapper = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
    PtyScreen s(o);
    ASSERT_TRUE(s.wait_for_text(c.schedule ? "Displaying for" : "Hit any key")) << s.screen_text();
    if (c.pause) {
        s.type("\x13");
        std::this_thread::sleep_for(300ms); // the pause has begun
    }
    s.hang_up();
    // The countdown alone would take ten seconds, the prompt and the pause for ever.
    expect_exit(s.wait_exit(5000ms), exit_code(c.status), s);
}

INSTANTIATE_TEST_SUITE_P(, HangUp,
                         ::testing::Values(HangUpCase{"AtTheExitPrompt", false, false, 255},
                                           HangUpCase{"InTheCountdown", true, false, 0},
                                           HangUpCase{"WhilePaused", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace marloven::testing
