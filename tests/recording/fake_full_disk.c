/* Preloaded into the headless watch by the clips test: while the file named by
 * TORV_TEST_FULL_FLAG exists, statvfs() and statvfs64() say that nothing is free on any disk (a
 * disk that fills up mid-clip, without filling the machine's disk); otherwise they answer as
 * the system does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int full(void)
{
    const char *flag = getenv("TORV_TEST_FULL_FLAG");
    return flag && access(flag, F_OK) == 0;
}

int statvfs(const char *path, struct statvfs *buf)
{
    int (*real)(const char *, struct statvfs *) = (int (*)(const char *, struct statvfs *))dlsym(RTLD_NEXT, "statvfs");
    int r = real ? real(path, buf) : -1;
    if (r == 0 && full())
        buf->f_bavail = buf->f_bfree = 0;
    return r;
}

int statvfs64(const char *path, struct statvfs64 *buf)
{
    int (*real)(const char *, struct statvfs64 *) =
        (int (*)(const char *, struct statvfs64 *))dlsym(RTLD_NEXT, "statvfs64");
    int r = real ? real(path, buf) : -1;
    if (r == 0 && full())
        buf->f_bavail = buf->f_bfree = 0;
    return r;
}
