/* A file system that keeps no locks, as NFS without a lock manager: preloaded into the program (or
 * linked into a test), it refuses every fcntl lock on a file under the folder named by
 * KESTROVA_NOLOCK_DIR with the errno KESTROVA_NOLOCK_ERRNO (a number; ENOLCK when unset). Other
 * files, and every other fcntl command, go to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*fcntl_fn)(int, int, ...);

static int isLockCommand(int cmd)
{
    switch (cmd) {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
        return 1;
    default:
        return 0;
    }
}

/* The errno to refuse the lock on `fd` with, or 0 to leave it to the C library. */
static int refusal(int fd)
{
    const char* folder = getenv("KESTROVA_NOLOCK_DIR");
    if (!folder || !folder[0])
        return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return 0;
    target[n] = '\0';
    const size_t length = strlen(folder);
    if (strncmp(target, folder, length) != 0 || (target[length] != '/' && target[length] != '\0'))
        return 0;
    const char* code = getenv("KESTROVA_NOLOCK_ERRNO");
    return code && atoi(code) > 0 ? atoi(code) : ENOLCK;
}

static int forward(const char* name, int fd, int cmd, void* argument)
{
    static fcntl_fn next[2];
    const int which = name[5] == '6'; /* "fcntl64" */
    if (!next[which])
        next[which] = (fcntl_fn)dlsym(RTLD_NEXT, name);
    if (!next[which]) {
        errno = ENOSYS;
        return -1;
    }
    return next[which](fd, cmd, argument);
}

static int lockless(const char* name, int fd, int cmd, void* argument)
{
    if (isLockCommand(cmd)) {
        const int code = refusal(fd);
        if (code) {
            errno = code;
            return -1;
        }
    }
    return forward(name, fd, cmd, argument);
}

int fcntl(int fd, int cmd, ...)
{
    va_list list;
    va_start(list, cmd);
    void* argument = va_arg(list, void*);
    va_end(list);
    return lockless("fcntl", fd, cmd, argument);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list list;
    va_start(list, cmd);
    void* argument = va_arg(list, void*);
    va_end(list);
    return lockless("fcntl64", fd, cmd, argument);
}
