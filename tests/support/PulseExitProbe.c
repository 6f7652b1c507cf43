/* Preloaded into the program by the quit tests: notes each PulseAudio teardown call that comes
 * after main() returned or exit() was called, that is from the destructors of libraries rather
 * than from the program's own orderly shutdown. The names go, one a line, to the file named by
 * KESTROVA_PULSE_PROBE: "loaded" first, "exit" where main ended. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int exiting;
static char path[4096];

static void note(const char* line)
{
    if (!path[0])
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char buffer[128];
    size_t n = strlen(line);
    if (n > sizeof buffer - 2)
        n = sizeof buffer - 2;
    memcpy(buffer, line, n);
    buffer[n++] = '\n';
    ssize_t written = write(fd, buffer, n);
    (void)written;
    close(fd);
}

/* Programs that this one starts inherit the preload, not the file: they note nothing. */
__attribute__((constructor)) static void loaded(void)
{
    const char* named = getenv("KESTROVA_PULSE_PROBE");
    if (!named || strlen(named) >= sizeof path)
        return;
    strcpy(path, named);
    unsetenv("KESTROVA_PULSE_PROBE");
    note("loaded");
}

static void exiting_now(void)
{
    if (!atomic_exchange(&exiting, 1))
        note("exit");
}

/* exit() called by the program itself. */
void exit(int status)
{
    exiting_now();
    void (*real)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
    real(status);
    __builtin_unreachable();
}

/* A return from main(): libc calls its own exit() then, which no preload can take. */
typedef int (*main_function)(int, char**, char**);
static main_function program_main;

static int main_then_note(int argc, char** argv, char** envp)
{
    const int status = program_main(argc, argv, envp);
    exiting_now();
    return status;
}

int __libc_start_main(main_function main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end)
{
    typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);
    start_function real = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
    program_main = main;
    return real(main_then_note, argc, argv, init, fini, rtld_fini, stack_end);
}

#define TEARDOWN(name)                                           \
    void name(void* object)                                      \
    {                                                            \
        if (atomic_load(&exiting))                               \
            note(#name);                                         \
        void (*real)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, #name); \
        if (real)                                                \
            real(object);                                        \
    }

TEARDOWN(pa_context_disconnect)
TEARDOWN(pa_context_unref)
TEARDOWN(pa_stream_unref)
TEARDOWN(pa_threaded_mainloop_stop)
TEARDOWN(pa_threaded_mainloop_free)
TEARDOWN(pa_mainloop_free)
