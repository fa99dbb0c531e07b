#include "confined/confinement.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <initializer_list>
#include <link.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace sandbox {

namespace {

[[noreturn]] void cannotConfine(const char *step, int error)
{
    std::fprintf(stderr, "The decoder could not be confined (%s): %s\n", step, std::strerror(error));
    std::fflush(stderr);
    std::_Exit(2);
}

// --- Start-up -------------------------------------------------------------------------------

int s_cpuSecondsInAll = 0;
int s_cpuSecondsPerPicture = 0;

// Whole seconds of CPU time begun so far, as the kernel counts them against the limit.
rlim_t cpuSecondsBegun()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return rlim_t(used.tv_sec) + 1;
}

// --- Landlock -------------------------------------------------------------------------------
// Spelled out here: the system's kernel headers know only the first ABIs.

constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
constexpr std::uint64_t fsRightsAbi1 = (1ULL << 13) - 1; // executing to making symbolic links
constexpr std::uint64_t fsRefer = 1ULL << 13;           // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;        // ABI 3
constexpr std::uint64_t fsIoctlDev = 1ULL << 15;        // ABI 5
constexpr std::uint64_t netTcp = (1ULL << 0) | (1ULL << 1); // binding and connecting, ABI 4
constexpr std::uint64_t scopeAbstractSocketsAndSignals = (1ULL << 0) | (1ULL << 1); // ABI 6
constexpr unsigned createRulesetVersion = 1U << 0;
constexpr int rulePathBeneath = 1;

struct RulesetAttributes {
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
};

struct [[gnu::packed]] PathBeneath {
    std::uint64_t allowed;
    std::int32_t parent;
};

RulesetAttributes everythingHandled(int abi)
{
    RulesetAttributes handled;
    handled.handledFs = fsRightsAbi1 | (abi >= 2 ? fsRefer : 0) | (abi >= 3 ? fsTruncate : 0)
                        | (abi >= 5 ? fsIoctlDev : 0);
    handled.handledNet = abi >= 4 ? netTcp : 0;
    handled.scoped = abi >= 6 ? scopeAbstractSocketsAndSignals : 0;
    return handled;
}

// Reading what lies beneath path (or path itself, a file); nothing when it is not there.
void allowReading(int ruleset, const std::string &path)
{
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        const PathBeneath rule{fsReadFile | (S_ISDIR(status.st_mode) ? fsReadDir : 0), fd};
        if (syscall(SYS_landlock_add_rule, ruleset, rulePathBeneath, &rule, 0) != 0)
            cannotConfine("path rule", errno);
    }
    close(fd);
}

// Adds path and, where it lies elsewhere, the place its symbolic links lead to: Landlock judges
// a file by where it really is (fontconfig's conf.d holds links into another folder).
void addWithRealPath(std::vector<std::string> &paths, const char *path)
{
    if (!path || !*path)
        return;
    paths.emplace_back(path);
    if (char *real = realpath(path, nullptr)) {
        if (paths.back() != real)
            paths.emplace_back(real);
        std::free(real);
    }
}

void addAll(std::vector<std::string> &paths, FcStrList *list)
{
    if (!list)
        return;
    while (const FcChar8 *path = FcStrListNext(list))
        addWithRealPath(paths, reinterpret_cast<const char *>(path));
    FcStrListDone(list);
}

// The C library loads its character set converters (for the UTF-16 text of EMF files) from
// "gconv" beside itself, on first use.
std::string converterFolder()
{
    void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    link_map *map = nullptr;
    std::string folder;
    if (libc && dlinfo(libc, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
        folder = map->l_name;
        folder = folder.substr(0, folder.rfind('/') + 1) + "gconv";
    }
    if (libc)
        dlclose(libc);
    return folder;
}

// What drawing a metafile reads, as fontconfig itself finds it from the configuration and the
// environment: its configuration files and folders, the font folders with every folder below
// them that its caches know of, and its cache folders.
std::vector<std::string> metafileReadable()
{
    std::vector<std::string> paths;
    if (FcConfig *config = FcInitLoadConfigAndFonts()) {
        addAll(paths, FcConfigGetConfigFiles(config));
        addAll(paths, FcConfigGetConfigDirs(config));
        addAll(paths, FcConfigGetFontDirs(config));
        addAll(paths, FcConfigGetCacheDirs(config));
        FcConfigDestroy(config);
    }
    addWithRealPath(paths, converterFolder().c_str());
    return paths;
}

void setNoNewPrivileges()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        cannotConfine("no new privileges", errno);
}

// Landlock binds the calling thread and the threads it starts from then on, not threads that
// run already.
void checkSingleThreaded()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        cannotConfine("counting threads", errno);
    int threads = 0;
    while (const dirent *entry = readdir(tasks))
        threads += std::isdigit(static_cast<unsigned char>(entry->d_name[0])) ? 1 : 0;
    closedir(tasks);
    if (threads != 1)
        cannotConfine("a thread was started before", EBUSY);
}

// --- System call filter ---------------------------------------------------------------------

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

void add(Filter &filter, std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> checks = {})
{
    const int rc = seccomp_rule_add_array(filter.context, action, call, unsigned(checks.size()), checks.begin());
    if (rc < 0)
        cannotConfine("rule", -rc);
}

void allowAll(Filter &filter, std::initializer_list<int> calls)
{
    for (const int call : calls)
        add(filter, SCMP_ACT_ALLOW, call);
}

// What every helper was seen to call once confined, decoding or drawing every sample file
// (strace -f), and what the C library calls on its way out: abort and its fatal-error message.
void allowCommon(Filter &filter)
{
    allowAll(filter, {
        // what is open: the handed file, the memory files, the pipes to the viewer
        SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(lseek), SCMP_SYS(write), SCMP_SYS(writev),
        SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
        // memory
        SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
        // threads, waiting and time, which reach nothing beyond the process
        SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(exit), SCMP_SYS(exit_group),
        SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
        SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(sysinfo), SCMP_SYS(getrandom),
        // signals within the process
        SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(restart_syscall),
        SCMP_SYS(getpid), SCMP_SYS(gettid),
        // The undefined-behaviour checker's runtime (in the checked builds) tells whether memory
        // can be read by writing it into a pipe; a pipe reaches nothing outside the process.
        SCMP_SYS(pipe), SCMP_SYS(pipe2),
    });

    // abort() and raise() signal this process and none other.
    const auto self = scmp_datum_t(getpid());
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tkill), {SCMP_A0(SCMP_CMP_EQ, self)});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)});

    // The C library starts threads with clone3, whose flags sit in memory a filter cannot read;
    // told it is missing, the library falls back to clone, whose flags can be checked.
    add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, checkedCloneFlags, threadFlags)});

    // Only the descriptor commands the libraries use. The others could have the kernel signal
    // any process of the user (F_SETOWN, F_SETOWN_EX, F_SETSIG with O_ASYNC, F_SETLEASE,
    // F_NOTIFY) or seal the viewer's memory files (F_ADD_SEALS).
    for (const int command : {F_GETFD, F_SETFD, F_GETFL})
        add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command))});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl),
        {SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)});

    // Thread names, as Qt and glib set them.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)});
    // The C library asks whether a character device (standard output on /dev/null) is a
    // terminal; no other device control, so neither FIOSETOWN nor FIOASYNC nor typing into a
    // terminal.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TCGETS)});
    // Its flags sit in memory; libraries fall back to openat when told it is missing.
    add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
}

void allowRaster(Filter &filter)
{
    // Requests and replies on the socket to the viewer, with the descriptors it hands over; the
    // socket is connected, so no call here reaches another peer. Qt's thread pool waits on an
    // event counter.
    allowAll(filter, {SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(eventfd2)});
    // Waiting for the next request, for a while; the profile written after the pixels, and the
    // pages of the memory file beyond the answer given back, both in the memory file handed
    // over (the picture file itself is open for reading only).
    allowAll(filter, {SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(pwrite64), SCMP_SYS(fallocate)});
    // Nothing is opened once the decoders are loaded; a library that looks for a file anyway
    // (a locale, a setting) is told it may not and carries on, while opening to change a file
    // is no library's habit and kills the process.
    add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, openForChange, 0)});
    add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, openForChange, 0)});
    // Nor is a link followed: the undefined-behaviour checker (in the checked builds) names the
    // program by /proc/self/exe before its report, and goes on without.
    add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(readlink));
    add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(readlinkat));
    // The CPU time share of each picture (allowCpuForNextPicture).
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_CPU)});
}

void allowMetafile(Filter &filter)
{
    // Fonts are found and opened while drawing, by name: reading stays possible, and Landlock
    // says where. Without Landlock any file the user can read is within reach.
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, openForChange, 0)});
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, openForChange, 0)});
    allowAll(filter, {
        // fontconfig checking its font folders against its caches
        SCMP_SYS(getdents64), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
        SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(fadvise64),
        // glib finds the home folder by the user's id when HOME is not set
        SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid),
    });
}

void installFilter(Rules rules)
{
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
    allowCommon(filter);
    if (rules == Rules::Raster)
        allowRaster(filter);
    else
        allowMetafile(filter);
    if (const int rc = seccomp_load(filter.context); rc < 0)
        cannotConfine("load", -rc);
}

} // namespace

void dieWithViewer(const char *viewerPid)
{
    char *end = nullptr;
    errno = 0;
    const long pid = viewerPid && std::isdigit(static_cast<unsigned char>(*viewerPid))
                         ? std::strtol(viewerPid, &end, 10) : 0;
    if (pid <= 0 || pid > INT_MAX || errno != 0 || *end != '\0') {
        std::fprintf(stderr, "The first argument must be the viewer's process id\n");
        std::_Exit(2);
    }
    // Asked for first and checked after, so a viewer that ends in between is seen either way.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        cannotConfine("dying with the viewer", errno);
    if (getppid() != pid) {
        std::fprintf(stderr, "The viewer has ended\n");
        std::_Exit(2);
    }
}

void limitMemory(unsigned long long addressSpaceBytes)
{
    mallopt(M_ARENA_MAX, 2);
    if (addressSpaceBytes > 0) {
        const rlimit addressSpace{rlim_t(addressSpaceBytes), rlim_t(addressSpaceBytes)};
        setrlimit(RLIMIT_AS, &addressSpace);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

void limitCpu(int secondsInAll, int secondsPerPicture)
{
    s_cpuSecondsInAll = secondsInAll;
    s_cpuSecondsPerPicture = secondsPerPicture;
    const rlimit cpu{rlim_t(secondsInAll), rlim_t(secondsInAll)};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        cannotConfine("CPU time limit", errno);
    allowCpuForNextPicture();
}

bool allowCpuForNextPicture()
{
    const rlim_t next = cpuSecondsBegun() + rlim_t(s_cpuSecondsPerPicture);
    if (next > rlim_t(s_cpuSecondsInAll))
        return false;
    const rlimit cpu{next, rlim_t(s_cpuSecondsInAll)};
    return setrlimit(RLIMIT_CPU, &cpu) == 0;
}

int landlockAbi()
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
    return abi > 0 ? int(abi) : 0;
}

int restrictPaths(Rules rules)
{
    const int abi = landlockAbi();
    if (abi == 0)
        return 0;
    // Found before the ruleset is made: fontconfig opens what it reads.
    const std::vector<std::string> readable = rules == Rules::Metafile ? metafileReadable() : std::vector<std::string>{};
    setNoNewPrivileges();
    const RulesetAttributes handled = everythingHandled(abi);
    const int ruleset = int(syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0));
    if (ruleset < 0)
        cannotConfine("path rules", errno);
    for (const std::string &path : readable)
        allowReading(ruleset, path);
    if (syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        cannotConfine("path rules in force", errno);
    close(ruleset);
    return abi;
}

int confine(Rules rules, Landlock landlock)
{
    // The loader's descriptors reach the helper unless opened close-on-exec, and a pipe or a file
    // held for writing would be a way out that no filter rule sees.
    if (close_range(3, ~0U, 0) != 0) {
        for (long fd = 3, end = sysconf(_SC_OPEN_MAX); fd < end; ++fd)
            close(int(fd));
    }
    int abi = 0;
    if (landlock == Landlock::WhereAvailable && landlockAbi() > 0) {
        checkSingleThreaded();
        abi = restrictPaths(rules);
    }
    setNoNewPrivileges();
    installFilter(rules);
    return abi;
}

} // namespace sandbox
