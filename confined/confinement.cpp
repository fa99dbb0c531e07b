#include "confined/confinement.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <seccomp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace sandbox {

namespace {

// What the converters, the renderers and their libraries (glib, cairo, pango, fontconfig,
// FreeType, gd, the C library) were seen to call while drawing every sample metafile, and Qt's
// image readers and libtiff while reading every sample raster picture, plus
// calls of the same harmless kind on their error paths (abort, warnings to a pipe). None of
// them changes anything outside the process.
const int alwaysAllowed[] = {
    // reading what is open, and the pipes or the socket to the loader (with the descriptors the
    // loader hands over); no call here makes a socket or reaches a new peer
    SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(write), SCMP_SYS(writev),
    SCMP_SYS(pwrite64), SCMP_SYS(fallocate),
    SCMP_SYS(recvmsg), SCMP_SYS(sendmsg),
    SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup3), SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    // A pipe reaches nothing outside the process; the sanitizer runtime makes one as a thread starts.
    SCMP_SYS(pipe), SCMP_SYS(pipe2),
    // looking at files: fonts, font configuration, character set modules, picture loaders
    SCMP_SYS(fstat), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
    SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getdents64), SCMP_SYS(getcwd), SCMP_SYS(fadvise64),
    // memory
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    // threads and waiting; Qt's image conversion starts threads, each with an event counter
    SCMP_SYS(futex), SCMP_SYS(eventfd2), SCMP_SYS(eventfd), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
    // signals within the process
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),
    // facts about the process and the machine
    SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
    SCMP_SYS(getegid), SCMP_SYS(getrlimit), SCMP_SYS(getrandom), SCMP_SYS(sysinfo), SCMP_SYS(uname),
    SCMP_SYS(exit), SCMP_SYS(exit_group),
};

// Any of these makes an open able to create, change or empty a file.
constexpr scmp_datum_t openForChange = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

// A new thread shares everything with its creator; a call lacking any of these makes a new
// process, and the namespace flags would make one outside the user's view.
constexpr scmp_datum_t threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
constexpr scmp_datum_t checkedCloneFlags = threadFlags | CLONE_VFORK | CLONE_PARENT | CLONE_NEWNS
                                           | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER
                                           | CLONE_NEWPID | CLONE_NEWNET;

struct Filter {
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_KILL_PROCESS);
    ~Filter() { seccomp_release(context); }
};

[[noreturn]] void cannotConfine(const char *step, int error)
{
    std::fprintf(stderr, "The decoder could not be confined (%s): %s\n", step, std::strerror(error));
    std::fflush(stderr);
    std::_Exit(2);
}

void add(Filter &filter, std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> checks = {})
{
    const int rc = seccomp_rule_add_array(filter.context, action, call, unsigned(checks.size()), checks.begin());
    if (rc < 0)
        cannotConfine("rule", -rc);
}

} // namespace

void confine()
{
    // The loader's descriptors reach the helper unless opened close-on-exec, and a pipe or a file
    // held for writing would be a way out that no filter rule sees.
    if (close_range(3, ~0U, 0) != 0) {
        for (long fd = 3, end = sysconf(_SC_OPEN_MAX); fd < end; ++fd)
            close(int(fd));
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        cannotConfine("no new privileges", errno);
    Filter filter;
    if (!filter.context)
        cannotConfine("filter", ENOMEM);
    // Threads a library may have started before this point are held to the same rules.
    if (const int rc = seccomp_attr_set(filter.context, SCMP_FLTATR_CTL_TSYNC, 1); rc < 0)
        cannotConfine("all threads", -rc);
    // A call through another architecture's entry (32-bit calls from a 64-bit process) ends the
    // whole process too, not just the calling thread.
    if (const int rc = seccomp_attr_set(filter.context, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS); rc < 0)
        cannotConfine("other architectures", -rc);

    for (const int call : alwaysAllowed)
        add(filter, SCMP_ACT_ALLOW, call);

    // Fonts are found and opened while drawing, by name, so reading any file stays possible;
    // what is read can only leave the process as the picture the user asked to see.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, openForChange, 0)});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, openForChange, 0)});

    // The C library starts threads with clone3, whose flags sit in memory a filter cannot read;
    // told it is missing, the library falls back to clone, whose flags can be checked.
    add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, checkedCloneFlags, threadFlags)});

    // abort() and pthread_kill signal a thread of this process, never another process.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(getpid()))});
    // Thread names, as glib sets them.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)});
    // Asking whether standard error is a terminal; no other device control.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TCGETS)});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TIOCGWINSZ)});
    // Reading this process's own limits; the loader's limits stay as they are.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)});

    if (const int rc = seccomp_load(filter.context); rc < 0)
        cannotConfine("load", -rc);
}

} // namespace sandbox
