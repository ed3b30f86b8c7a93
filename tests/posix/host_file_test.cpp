// Files read by their DOS names on a real directory: a large regular file read ahead on a
// thread of its own gives the bytes plain reads give, in the same pieces; what it read ahead
// is forgotten on request, so that a change to the file made meanwhile is read; and the
// thread takes no signal and ends with the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fs_support.h"
#include "services/host/posix/host_file.h"
#include "services/host/posix/read_ahead.h"

namespace marloven {
namespace {

namespace fs = std::filesystem;

// Small reads, so that a file of a few of them is read ahead.
constexpr std::size_t kChunk = 4096;
// What the schedule's reader asks for first: the bytes a byte-order mark could take.
constexpr std::size_t kHead = 3;

// The threads a file read ahead starts here: one for each other processor, up to the most.
std::size_t readers_expected() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<std::size_t>(std::min(CPU_COUNT(&set) - 1, ReadAhead::kMostReaders));
}
bool several_processors() {
    return readers_expected() > 0;
}

// The threads of this process that read a file ahead.
std::vector<std::string> readers() {
    std::vector<std::string> ids;
    for (auto& e : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(e.path() / "comm"), name);
        if (name == ReadAhead::kReaderName) ids.push_back(e.path().filename().string());
    }
    return ids;
}

// Whether the reading threads come to number n within a few seconds (a thread joined may
// stay listed a moment while the kernel takes it away).
bool readers_become(std::size_t n) {
    for (int i = 0; i < 2000 && readers().size() != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return readers().size() == n;
}

std::string pattern(std::size_t size, char first) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(first + i % 23);
    return text;
}

struct HostFileRead : ::testing::Test {
    testing::TempDir tmp;
    DriveTable table = testing::drives_for(tmp.top());
    fs::path file = tmp / "marloven.cfg";

    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    // Changes the file where it is, as a program that writes over it does (not by a new
    // file renamed over it, whose bytes a reader of the old one never sees).
    void rewrite_in_place(const std::string& text) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    std::unique_ptr<HostFile> open() {
        Result<std::unique_ptr<HostFile>> opened = open_dos_file(table, "MARLOVEN.CFG");
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? std::move(opened).value() : nullptr;
    }
    // The pieces the schedule's reader gets: the head by a plain read, then views of kChunk
    // reads to the end; with read_ahead false, plain reads all through.
    std::vector<std::string> pieces(HostFile& f, bool read_ahead) {
        std::vector<std::string> out;
        char buffer[kChunk];
        Result<std::size_t> head = f.read(buffer, kHead);
        EXPECT_TRUE(head.ok());
        out.emplace_back(buffer, head.ok() ? head.value() : 0);
        for (;;) {
            std::string piece;
            if (read_ahead) {
                Result<std::string_view> got = f.read_view(buffer, kChunk);
                if (!got.ok()) return ADD_FAILURE() << "read failed", out;
                piece = got.value();
            } else {
                Result<std::size_t> got = f.read(buffer, kChunk);
                if (!got.ok()) return ADD_FAILURE() << "read failed", out;
                piece.assign(buffer, got.value());
            }
            if (piece.empty()) return out;
            out.push_back(piece);
        }
    }
};

TEST_F(HostFileRead, ReadAheadGivesThePiecesOfPlainReads) {
    for (std::size_t size : {std::size_t{0}, std::size_t{2}, kChunk + kHead, kChunk + kHead + 1,
                             3 * kChunk, 11 * kChunk + 17}) {
        SCOPED_TRACE(size);
        write(pattern(size, 'a'));
        std::unique_ptr<HostFile> plain = open(), ahead = open();
        ASSERT_TRUE(plain && ahead);
        EXPECT_EQ(pieces(*ahead, true), pieces(*plain, false));
    }
}

TEST_F(HostFileRead, OnlyAFileLongerThanOneReadStartsAThread) {
    ASSERT_TRUE(readers_become(0));
    struct Case {
        std::size_t size;
        bool thread;
    };
    for (Case k : {Case{0, false}, Case{kHead + kChunk, false},
                   Case{kHead + kChunk + 1, several_processors()}}) {
        SCOPED_TRACE(k.size);
        write(pattern(k.size, 'a'));
        {
            std::unique_ptr<HostFile> f = open();
            ASSERT_TRUE(f);
            char buffer[kChunk];
            ASSERT_TRUE(f->read(buffer, kHead).ok());
            ASSERT_TRUE(f->read_view(buffer, kChunk).ok());
            EXPECT_EQ(readers().size(), k.thread ? readers_expected() : 0u);
        }
        EXPECT_TRUE(readers_become(0)) << "the thread ends with the file";
    }
}

TEST_F(HostFileRead, TheReadingThreadTakesNoSignal) {
    if (!several_processors()) GTEST_SKIP() << "no thread is started on one processor";
    ASSERT_TRUE(readers_become(0));
    write(pattern(8 * kChunk, 'a'));
    std::unique_ptr<HostFile> f = open();
    ASSERT_TRUE(f);
    char buffer[kChunk];
    ASSERT_TRUE(f->read_view(buffer, kChunk).ok());
    const std::vector<std::string> ids = readers();
    ASSERT_EQ(ids.size(), readers_expected());
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        std::ifstream status("/proc/self/task/" + id + "/status");
        std::string line;
        unsigned long long blocked = 0;
        while (std::getline(status, line))
            if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        // Those the program handles among them.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE,
                        SIGCHLD, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2})
            EXPECT_TRUE(blocked >> (sig - 1) & 1) << "signal " << sig;
    }
}

// After a drop, what follows the piece handed out last is read from the file as it is then,
// in the pieces plain reads of the changed file would give from there; the piece held stays.
TEST_F(HostFileRead, ADropForgetsWhatWasReadAhead) {
    const std::string old_text = pattern(10 * kChunk, 'a');
    struct Case {
        const char* name;
        std::size_t new_size; // the file written over the old, from its start
    };
    for (Case k : {Case{"the same size", old_text.size()}, Case{"shorter", kHead + 2 * kChunk + 9},
                   Case{"cut at the piece held", kHead + kChunk}, Case{"longer", 14 * kChunk}}) {
        SCOPED_TRACE(k.name);
        write(old_text);
        std::unique_ptr<HostFile> f = open();
        ASSERT_TRUE(f);
        char buffer[kChunk];
        ASSERT_TRUE(f->read(buffer, kHead).ok());
        Result<std::string_view> held = f->read_view(buffer, kChunk);
        ASSERT_TRUE(held.ok());
        const std::string held_copy(held.value());
        // Time for the thread to fill its ring with the old bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string new_text = pattern(k.new_size, 'A');
        rewrite_in_place(new_text);
        f->drop_read_ahead();
        EXPECT_EQ(held.value(), held_copy) << "the piece handed out stays valid";

        std::string rest;
        std::vector<std::size_t> sizes;
        for (;;) {
            Result<std::string_view> got = f->read_view(buffer, kChunk);
            ASSERT_TRUE(got.ok());
            if (got.value().empty()) break;
            sizes.push_back(got.value().size());
            rest += got.value();
        }
        const std::size_t from = kHead + kChunk;
        EXPECT_EQ(rest, new_text.size() > from ? new_text.substr(from) : "");
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], kChunk) << "piece " << i;
    }
}

// A plain read after views read ahead goes on where the views ended.
TEST_F(HostFileRead, APlainReadAfterViewsGoesOnWhereTheyEnded) {
    const std::string text = pattern(6 * kChunk, 'a');
    write(text);
    std::unique_ptr<HostFile> f = open();
    ASSERT_TRUE(f);
    char buffer[kChunk];
    std::string got;
    for (int i = 0; i < 2; ++i) {
        Result<std::string_view> view = f->read_view(buffer, kChunk);
        ASSERT_TRUE(view.ok());
        got += view.value();
    }
    Result<std::size_t> plain = f->read(buffer, kChunk);
    ASSERT_TRUE(plain.ok());
    got.append(buffer, plain.value());
    EXPECT_EQ(got, text.substr(0, 3 * kChunk));
}

// A file that grows after its end was read: the next read gives the new bytes, as a plain
// read would.
TEST_F(HostFileRead, AFileThatGrowsAfterItsEndIsReadOn) {
    const std::string first = pattern(3 * kChunk + 5, 'a');
    write(first);
    std::unique_ptr<HostFile> f = open();
    ASSERT_TRUE(f);
    std::string all;
    char buffer[kChunk];
    for (;;) {
        Result<std::string_view> got = f->read_view(buffer, kChunk);
        ASSERT_TRUE(got.ok());
        if (got.value().empty()) break;
        all += got.value();
    }
    EXPECT_EQ(all, first);
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    Result<std::string_view> got = f->read_view(buffer, kChunk);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), "more");
}

// A look asked for is taken at every chunk read ahead, with its own words, and its note
// comes with that chunk; after another look is asked for, no chunk comes with a note of the
// one before (those read before it come with none), and a plain read with none at all.
TEST_F(HostFileRead, EachChunkReadAheadComesWithItsLook) {
    if (!several_processors()) GTEST_SKIP() << "no thread is started on one processor";
    write(pattern(60 * kChunk + 5, 'a'));
    std::unique_ptr<HostFile> f = open();
    ASSERT_TRUE(f);
    // The note tells the chunk (by its first byte) and the words it was taken with.
    const ChunkLook look = [](std::string_view chunk, std::string_view words) {
        return ChunkNote{static_cast<unsigned char>(chunk[0]), words.size()};
    };
    f->look_at_chunks(look, "one");
    char buffer[kChunk];
    ASSERT_TRUE(f->read(buffer, kHead).ok());
    EXPECT_EQ(f->last_note().from, ChunkNote::kNone);
    auto next_note = [&]() -> ChunkNote {
        Result<std::string_view> got = f->read_view(buffer, kChunk);
        EXPECT_TRUE(got.ok() && got.value().size() == kChunk);
        if (!got.ok() || got.value().empty()) return {};
        const ChunkNote note = f->last_note();
        if (note.from != ChunkNote::kNone) {
            EXPECT_EQ(note.from, static_cast<unsigned char>(got.value()[0]));
        }
        return note;
    };
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(next_note().to, 3u) << i;
    f->look_at_chunks(look, "second");
    std::size_t with_second = 0;
    for (int i = 0; i < 20; ++i) {
        const ChunkNote note = next_note();
        EXPECT_TRUE(note.to == ChunkNote::kNone || note.to == 6u) << i << ": " << note.to;
        with_second += note.to == 6u;
    }
    EXPECT_GE(with_second, 10u) << "the chunks read after the call are looked at";
    f->look_at_chunks(nullptr, "");
    for (int i = 0; i < 10; ++i)
        next_note();
    EXPECT_EQ(next_note().from, ChunkNote::kNone) << "no look once it was stopped";
    ASSERT_TRUE(f->read(buffer, kChunk).ok());
    EXPECT_EQ(f->last_note().from, ChunkNote::kNone);
}

} // namespace
} // namespace marloven
