#pragma once
// A seam for test programs linked with --wrap=fstat: the next g_fstat_failures looks at an open
// file fail with EIO, every other look is the real one. Included by one source of each program.
#include <sys/stat.h>

#include <cerrno>

static int g_fstat_failures;

extern "C" int __real_fstat(int fd, struct stat* st);
extern "C" int __wrap_fstat(int fd, struct stat* st) {
    if (g_fstat_failures > 0) {
        g_fstat_failures--;
        errno = EIO;
        return -1;
    }
    return __real_fstat(fd, st);
}
