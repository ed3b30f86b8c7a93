// The process against a hostile or unlucky start: closed standard streams, schedule files
// that never end or never answer, and signals at awkward moments. Each run must end the way
// it should, with nothing written where it does not belong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using ProcessFaults = E2eTest;

// Today's date in the form of a schedule line (the child runs with TZ=UTC), for runs
// without the fake clock.
std::string real_today() {
    time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    char text[8];
    strftime(text, sizeof text, "%m-%d", &parts);
    return text;
}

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

} // namespace
} // namespace e2e
