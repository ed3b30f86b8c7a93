// Runs the real program for a test: arguments, a fresh environment (with libfaketime's
// clock), a working directory, standard input from /dev/null or given bytes, standard
// output and error on pipes (or output to /dev/full or a closed pipe), no controlling
// terminal. ProgramRun starts it and lets the test act while it runs; run_plain waits for
// its end. The pseudo-terminal harness (tests/e2e) starts its child with the same pieces.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace marloven::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fake clock every run gets (preloaded, set by RunOptions::faketime).
inline constexpr const char* kFaketimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// How a child process ended.
struct Exit {
    bool exited = false; // ended by exit(): code is valid
    int code = -1;
    bool signaled = false; // ended by a signal: signal is valid
    int signal = 0;
};
std::string describe(const Exit& e);
Exit exit_of(int wait_status);
// The status a shell would show: the code, 128 + the signal, -1 when it did not end.
int exit_status(const Exit& e);

// Where the child's standard input comes from.
enum class Input { terminal, null, bytes };

// What every run gets: arguments, environment and working directory. The environment is
// built from scratch (PATH, HOME, TZ=UTC, the libfaketime preload and FAKETIME) plus env;
// nothing of the test runner's own environment leaks in.
struct RunOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string cwd; // empty: the test process's working directory
    // The program's clock starts here and runs on. 30 s past the minute: the countdown's
    // first seconds reading is never 0, so its first pass always draws.
    std::string faketime = "@2026-12-31 10:00:30";
    Input input = Input::terminal; // for the plain runner Input::terminal means /dev/null
    std::string input_bytes;       // with Input::bytes
    // A program (absolute path first) that runs the binary, e.g. setpriv to drop root.
    std::vector<std::string> wrapper;
    // The binary; empty: the program of this build.
    std::string program;
    // The child asks to be traced (PTRACE_TRACEME) and stops at its exec for the test, which
    // is then its tracer; it ends with kCannotTrace when the system refuses.
    bool traced = false;
};
inline constexpr int kCannotTrace = 125;

// The program of this build.
const char* program_of_this_build();

// Where the plain runner sends standard output.
enum class Output { pipe, dev_full, closed_pipe };

// argv and envp for execve, built before fork so that the child only calls async-safe code.
struct ExecArgs {
    ExecArgs(const RunOptions& o, bool terminal);
    std::vector<std::string> storage_args, storage_env;
    std::vector<char*> argv, envp;
};
// The descriptor the child reads as standard input (Input::null or Input::bytes).
int open_input(const RunOptions& o);
// In a child before exec: every signal at its default and none held, the way a shell starts
// a program, whatever the test runner has set for itself.
void default_signals();
// Throws for a test's setup step that failed, with errno's text.
[[noreturn]] void setup_failed(const std::string& what);

// The program running with redirected output; killed (with its process group) if it still
// runs when the object goes.
class ProgramRun {
  public:
    explicit ProgramRun(const RunOptions& options, Output output = Output::pipe);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // An end that the test's own waitpid saw (as the tracer of a traced run).
    void ended(int wait_status) {
        status_ = wait_status;
        reaped_ = true;
    }
    // Waits until the program has ended and its output is all read; kills it after timeout
    // (the exit then says it did not end).
    Exit wait(std::chrono::milliseconds timeout = 20000ms);
    // Standard output and error, complete once wait has returned.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    void drain(int out_fd, int err_fd);
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_, err_;
    std::atomic<bool> drained_{false};
    std::thread drain_thread_;
};

// The result of a run with standard output redirected to a pipe.
struct PlainResult {
    std::string out, err;
    Exit exit;
};
// Runs the program to its end (killed after timeout).
PlainResult run_plain(const RunOptions& options, std::chrono::milliseconds timeout = 20000ms,
                      Output output = Output::pipe);

} // namespace marloven::testing
