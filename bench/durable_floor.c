/* The least work that copies files one at a time and durably, the floor for a run of
 * one-file copy jobs: for every regular file of SRC, in name order, its data go to a new
 * temporary file in DST, which is given the source's modification time, flushed (fsync),
 * renamed to the source's name and made durable by an fsync of DST. No error is
 * tolerated: the first failure ends the loop with status 1.
 *
 *   durable_floor SRC DST
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what, const char* name) {
    perror(what);
    fprintf(stderr, "durable_floor: %s %s\n", what, name);
    return 1;
}

static int by_name(const struct dirent** a, const struct dirent** b) {
    return strcmp((*a)->d_name, (*b)->d_name);
}

static int regular(const struct dirent* e) {
    return e->d_type == DT_REG;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable_floor SRC DST\n");
        return 2;
    }
    int src = open(argv[1], O_RDONLY | O_DIRECTORY);
    int dst = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (src < 0 || dst < 0) return fail("open", "SRC or DST");
    struct dirent** names;
    int n = scandir(argv[1], &names, regular, by_name);
    if (n < 0) return fail("scandir", argv[1]);
    static char buffer[1 << 20];
    for (int i = 0; i < n; ++i) {
        const char* name = names[i]->d_name;
        char temp[512];
        snprintf(temp, sizeof temp, ".%s.tmp", name);
        int in = openat(src, name, O_RDONLY);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0) return fail("open", name);
        int out = openat(dst, temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (out < 0) return fail("create", temp);
        for (;;) {
            ssize_t got = read(in, buffer, sizeof buffer);
            if (got < 0) return fail("read", name);
            if (got == 0) break;
            if (write(out, buffer, (size_t)got) != got) return fail("write", temp);
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(out, times) != 0 || fsync(out) != 0 || close(out) != 0)
            return fail("flush", temp);
        close(in);
        if (renameat(dst, temp, dst, name) != 0 || fsync(dst) != 0) return fail("rename", name);
        free(names[i]);
    }
    free(names);
    return 0;
}
