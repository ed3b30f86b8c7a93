// The built-in copy against another local user who tries to redirect it: links laid in their
// own directories on the copy's way, a directory swapped for a link while copies run, and a
// listed source swapped for a FIFO or a device. Run as root (the other users are plain user
// numbers the test switches to); skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "copy_command_support.h"

namespace marloven {
namespace {

using namespace marloven::testing;

constexpr uid_t kUserA = 64101, kUserB = 64102;

// Runs step in a child process as user, and gives its exit status.
int as_user(uid_t user, const std::function<int()>& step) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
            ::setresuid(user, user, user) != 0)
            _exit(126);
        _exit(step());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void own(const fs::path& path, uid_t user, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
    if (!fs::is_symlink(path)) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
}

struct CopyAttacks : CopyTree {
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        CopyTree::SetUp();
        ASSERT_EQ(::chmod(tree.top().c_str(), 0755), 0);
        // Root's secret, in a directory only root may enter.
        write_file(tree / "secure/daily.txt", "root's secret");
        own(tree / "secure", 0, 0700);
        own(tree / "secure/daily.txt", 0, 0600);
        // User A's home.
        fs::create_directories(tree / "home/a");
        own(tree / "home", 0, 0755);
        own(tree / "home/a", kUserA, 0755);
    }

    void expect_secret_untouched() {
        EXPECT_EQ(read_file(tree / "secure/daily.txt"), "root's secret");
        struct stat st = stat_of(tree / "secure/daily.txt");
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(entries(tree / "secure"), std::set<std::string>{"daily.txt"});
    }
};

// Root's job copies into user A's inbox; A makes the inbox a link to root's directory. The
// link is A's, in A's own directory, so the kernel would follow it: but a link of another user
// may only lead into that user's own directories, and root's file stays as it was.
TEST_F(CopyAttacks, AnotherUsersLinkCannotSendRootsCopyIntoRootsDirectory) {
    write_file(tree / "src/daily.txt", "today's report");
    fs::create_symlink(tree / "secure", tree / "home/a/inbox");
    own(tree / "home/a/inbox", kUserA, 0);
    Outcome r = run("copy ..\\src\\daily.txt ..\\home\\a\\inbox\\daily.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another user's link " + (tree / "home/a/inbox").string()),
              std::string::npos)
        << r.err;
    expect_secret_untouched();

    // Into A's own directory through A's own link, the copy is delivered.
    fs::remove(tree / "home/a/inbox");
    fs::create_directories(tree / "home/a/real");
    own(tree / "home/a/real", kUserA, 0755);
    fs::create_symlink("real", tree / "home/a/inbox");
    own(tree / "home/a/inbox", kUserA, 0);
    EXPECT_EQ(run("copy ..\\src\\daily.txt ..\\home\\a\\inbox\\daily.txt").status, 0);
    EXPECT_EQ(read_file(tree / "home/a/real/daily.txt"), "today's report");
}

// Root's jobs copy into user A's inbox one after another, keeping the inbox open from one job to
// the next; between two jobs A moves the inbox aside and puts a link to root's directory in its
// place. The kept inbox is not taken for the link: the next job walks the path again, meets
// A's link and refuses it.
TEST_F(CopyAttacks, AKeptInboxSwappedForAnotherUsersLinkBetweenJobsIsNotWrittenThrough) {
    KeptDirectories kept_dirs;
    kept = &kept_dirs;
    write_file(tree / "src/daily.txt", "today's report");
    fs::create_directories(tree / "home/a/inbox");
    own(tree / "home/a/inbox", kUserA, 0777);
    ASSERT_EQ(run("copy ..\\src\\daily.txt ..\\home\\a\\inbox\\").status, 0);
    ASSERT_GT(kept_dirs.size(), 0u);
    const int swapped = as_user(kUserA, [&] {
        fs::rename(tree / "home/a/inbox", tree / "home/a/old");
        return ::symlink((tree / "secure").c_str(), (tree / "home/a/inbox").c_str()) == 0 ? 0 : 1;
    });
    ASSERT_EQ(swapped, 0);
    Outcome r = run("copy ..\\src\\daily.txt ..\\home\\a\\inbox\\");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another user's link"), std::string::npos) << r.err;
    expect_secret_untouched();
    EXPECT_EQ(entries(tree / "home/a/old"), std::set<std::string>{"daily.txt"});
}

// User B drops a file into user A's inbox (a directory anyone may write); A makes the inbox a
// link to B's own thesis directory. B's copy must not overwrite B's thesis.
TEST_F(CopyAttacks, AnotherUsersLinkCannotSendACopyOntoTheRunnersOwnFile) {
    write_file(tree / "home/b/thesis/report.txt", "B's thesis");
    write_file(tree / "home/b/notes.txt", "B's notes for A");
    own(tree / "home/b", kUserB, 0755);
    own(tree / "home/b/thesis", kUserB, 0755);
    own(tree / "home/b/thesis/report.txt", kUserB, 0644);
    own(tree / "home/b/notes.txt", kUserB, 0644);
    fs::create_symlink(tree / "home/b/thesis", tree / "home/a/inbox");
    own(tree / "home/a/inbox", kUserA, 0);
    const int status = as_user(kUserB, [&] {
        return run("copy ..\\home\\b\\notes.txt ..\\home\\a\\inbox\\report.txt").status;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(tree / "home/b/thesis/report.txt"), "B's thesis");
}

// While root copies into A's inbox again and again, A keeps swapping the inbox with a link to
// root's directory (renameat2 RENAME_EXCHANGE). Every copy lands in A's real inbox or fails;
// none ever reaches root's directory, whenever the swap comes.
TEST_F(CopyAttacks, ADirectorySwappedForALinkWhileCopiesRunNeverRedirectsThem) {
    write_file(tree / "src/daily.txt", "today's report");
    fs::create_directories(tree / "home/a/inbox");
    own(tree / "home/a/inbox", kUserA, 0777);
    fs::create_symlink(tree / "secure", tree / "home/a/decoy");
    own(tree / "home/a/decoy", kUserA, 0);
    const std::string home = (tree / "home/a").string();
    pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserA, kUserA, kUserA) != 0 ||
            ::setresuid(kUserA, kUserA, kUserA) != 0)
            _exit(126);
        int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY);
        for (;;)
            ::renameat2(dir, "inbox", dir, "decoy", RENAME_EXCHANGE);
    }
    // Each command on its own, and jobs that keep their directories from one to the next.
    KeptDirectories kept_dirs;
    int copied = 0, refused = 0;
    for (KeptDirectories* keeping : {static_cast<KeptDirectories*>(nullptr), &kept_dirs}) {
        kept = keeping;
        for (int i = 0; i < 300; ++i) {
            Outcome r = run("copy ..\\src\\daily.txt ..\\home\\a\\inbox\\daily.txt");
            (r.status == 0 ? copied : refused)++;
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    SCOPED_TRACE(std::to_string(copied) + " copied, " + std::to_string(refused) + " refused");
    expect_secret_untouched();
    EXPECT_EQ(copied + refused, 600);
}

// Root copies user A's outbox, where A has laid a link of their own to root's secret: the link
// is A's, in A's directory, but leads out of A's own directories, so neither a listed file nor
// a source named on its own is read through it, and the secret is never copied.
TEST_F(CopyAttacks, AnotherUsersSourceLinkCannotPullInRootsFile) {
    write_file(tree / "home/a/outbox/notes.txt", "A's notes");
    own(tree / "home/a/outbox", kUserA, 0755);
    own(tree / "home/a/outbox/notes.txt", kUserA, 0644);
    fs::create_symlink(tree / "secure/daily.txt", tree / "home/a/outbox/stolen.txt");
    own(tree / "home/a/outbox/stolen.txt", kUserA, 0);
    const std::string link = (tree / "home/a/outbox/stolen.txt").string();
    for (const char* command :
         {"copy ..\\home\\a\\outbox ..\\dst", "copy ..\\home\\a\\outbox\\*.txt ..\\dst",
          "copy ..\\home\\a\\outbox\\stolen.txt ..\\dst\\stolen.txt"}) {
        SCOPED_TRACE(command);
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        Outcome r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("another user's link"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tree / "dst/stolen.txt"));
        if (std::string_view(command).find("stolen") == std::string_view::npos) {
            EXPECT_EQ(read_file(tree / "dst/notes.txt"), "A's notes") << "the rest is copied";
        }
        expect_secret_untouched();
    }
}

// A file of a listed directory swapped, between the listing and its copy, for a FIFO that
// nobody writes or for a link to an endless device: the copy fails at once, before a byte is
// written, and the other files are copied.
TEST_F(CopyAttacks, AListedSourceSwappedForAFifoOrADeviceFailsAtOnce) {
    static fs::path s_src;
    s_src = tree / "src";
    static bool s_swapped;
    s_swapped = false;
    auto swap_once = [] {
        if (!s_swapped) {
            s_swapped = true;
            fs::remove(s_src / "a.txt");
            ::mkfifo((s_src / "a.txt").c_str(), 0644);
            fs::remove(s_src / "c.dat");
            fs::create_symlink("/dev/zero", s_src / "c.dat");
        }
        return false;
    };
    Outcome r = run("copy ..\\src ..\\dst", swap_once);
    EXPECT_TRUE(s_swapped);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((tree / "dst/a.txt").string() + ": the source is not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find((tree / "dst/c.dat").string() + ": the source is not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entries(tree / "dst"), std::set<std::string>{"B.TXT"});
}

} // namespace
} // namespace marloven
