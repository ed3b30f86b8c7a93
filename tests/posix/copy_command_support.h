// What the tests of the copy command share: a tree of sources and targets on real temporary
// directories with two drives, and a way to run a command line through the built-in
// interpreter and catch its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "fs_support.h"
#include "services/host/posix/builtin/held_path.h"
#include "services/host/posix/builtin/interpreter.h"

namespace marloven::testing {

inline bool never() {
    return false;
}

// The count line the command ends with.
inline std::string count_line(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "%9d file(s) copied\n", n);
    return text;
}

// Standard output or error of a command, caught in an unnamed temporary file.
class Capture {
  public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    int fd() const { return fileno(file_); }
    std::string text() const {
        std::string all;
        char buf[4096];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd(), buf, sizeof buf, at);
            if (n <= 0) return all;
            all.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

  private:
    std::FILE* file_;
};

struct Outcome {
    int status;
    std::string out, err;
};

// src: a.txt, B.TXT, c.dat, a directory named d.txt, sub/deep.txt; dst: empty; work: the
// current directory of drive C; d: drive D's root holding f.txt.
struct CopyTree : ::testing::Test {
    TempDir tree;
    DriveTable drives;

    void SetUp() override {
        write_file(tree / "src/a.txt", "alpha");
        write_file(tree / "src/B.TXT", "bravo");
        write_file(tree / "src/c.dat", "charlie");
        write_file(tree / "src/sub/deep.txt", "deep");
        fs::create_directories(tree / "src/d.txt");
        write_file(tree / "d/f.txt", "foxtrot");
        fs::create_directories(tree / "dst");
        fs::create_directories(tree / "work");
        drives = drives_for(tree / "work", {{"MARLOVEN_DRIVE_D", (tree / "d").string()}});
    }

    // The directories kept from one command to the next, as a run's jobs keep them; none:
    // each command opens its own.
    KeptDirectories* kept = nullptr;

    Outcome run(const std::string& text, CancelCheck cancelled = never) {
        Capture out, err;
        CommandStreams streams{out.fd(), err.fd()};
        streams.kept = kept;
        int status = run_builtin_command(text, drives, cancelled, streams);
        return {status, out.text(), err.text()};
    }

    // "C:\tmp\...\rel" for a path below the tree.
    std::string dos_absolute(const std::string& rel) const {
        std::string p = "C:" + (tree / rel).string();
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
};

} // namespace marloven::testing
