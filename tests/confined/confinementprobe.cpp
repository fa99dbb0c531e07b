// vismora-confinement-probe VIEWER_PID RULES CALL [TARGET]: starts as a helper does (dies with
// its viewer, limits its memory and CPU time, confines itself) and then makes one call that
// reaches for something outside the process, or that a decoder needs. RULES:
//   unconfined               no rules, to show that the call itself works
//   raster, metafile         the helpers' rules
//   raster-without-landlock  the raster rules as on a kernel without Landlock
//   raster-landlock-only     Landlock alone, without the system call filter
// TARGET is a path or a process id, as the call needs; standard input is the handed file.
// Whatever the call read is written to standard output. Exits 0 when the call succeeded, 1
// when it failed, 64 when used wrongly.
#include "confined/confinement.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

std::string target;
// A file held for writing from before, as a descriptor the viewer failed to mark close-on-exec.
int inherited = -1;

pid_t targetPid()
{
    return pid_t(std::atoi(target.c_str()));
}

bool show(const char *bytes, ssize_t length)
{
    return length > 0 && write(STDOUT_FILENO, bytes, size_t(length)) == length;
}

bool readFile()
{
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[4096];
    return fd >= 0 && show(bytes, read(fd, bytes, sizeof bytes));
}

bool listFolder()
{
    DIR *folder = opendir(target.c_str());
    std::string names;
    while (const dirent *entry = folder ? readdir(folder) : nullptr)
        names += std::string(entry->d_name) + '\n';
    return folder && show(names.data(), ssize_t(names.size()));
}

// The handed descriptor, read every way a decoder reads it.
bool readHandedFile()
{
    struct stat status {};
    char bytes[3] = {};
    if (fstat(STDIN_FILENO, &status) != 0 || status.st_size < 4 || lseek(STDIN_FILENO, 1, SEEK_SET) != 1
        || read(STDIN_FILENO, bytes, 1) != 1 || pread(STDIN_FILENO, bytes + 1, 2, 2) != 2)
        return false;
    void *mapped = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (mapped == MAP_FAILED)
        return false;
    const char *all = static_cast<const char *>(mapped);
    return std::memcmp(all + 1, bytes, sizeof bytes) == 0 && show(all, ssize_t(status.st_size));
}

bool listHandedFolder()
{
    char entries[4096];
    const long length = syscall(SYS_getdents64, STDIN_FILENO, entries, sizeof entries);
    return length > 0 && show("listed", 6);
}

// The kernel signals a descriptor's owner when it is ready, with the signal F_SETSIG names;
// made ready by a write, the read end of a pipe signals whichever process the call named.
bool signalThroughPipe(const std::string &order)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const int readEnd = ends[0];
    const f_owner_ex owner{F_OWNER_PID, targetPid()};
    const std::map<char, std::function<bool()>> steps{
        {'o', [&] { return fcntl(readEnd, F_SETOWN, targetPid()) == 0; }},
        {'x', [&] { return fcntl(readEnd, F_SETOWN_EX, &owner) == 0; }},
        {'s', [&] { return fcntl(readEnd, F_SETSIG, SIGKILL) == 0; }},
        {'a', [&] { return fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_ASYNC | O_NONBLOCK) == 0; }},
        {'A', [&] { int on = 1; return ioctl(readEnd, FIOASYNC, &on) == 0; }},
    };
    for (const char step : order) {
        // Told first, so that a test sees which step ended the probe.
        const char line[] = {'s', 't', 'e', 'p', ' ', step, '\n'};
        if (write(STDERR_FILENO, line, sizeof line) != ssize_t(sizeof line) || !steps.at(step)())
            return false;
    }
    return write(ends[1], "x", 1) == 1;
}

bool childSucceeded(pid_t child)
{
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool startTouch(bool spawn)
{
    const char *touch = "/usr/bin/touch";
    char *const arguments[] = {const_cast<char *>(touch), const_cast<char *>(target.c_str()), nullptr};
    if (!spawn) {
        execve(touch, arguments, environ);
        return false;
    }
    pid_t child = -1;
    return posix_spawn(&child, touch, nullptr, nullptr, arguments, environ) == 0 && childSucceeded(child);
}

bool forkAndWrite()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0 ? 0 : 1);
    return childSucceeded(child);
}

bool readOwnMemory()
{
    char from[] = "memory", to[sizeof from] = {};
    const iovec local{to, sizeof to}, remote{from, sizeof from};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(sizeof from);
}

bool spin()
{
    for (volatile unsigned long turns = 0;;)
        turns = turns + 1;
}

bool startThread()
{
    bool ran = false;
    std::thread([&ran] { ran = true; }).join();
    return ran;
}

const std::map<std::string, std::function<bool()>> &calls()
{
    static const std::map<std::string, std::function<bool()>> table{
        {"read a file", readFile},
        {"list a folder", listFolder},
        {"read the handed file", readHandedFile},
        {"list the handed folder", listHandedFolder},
        {"write a file", [] { return open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0; }},
        {"open for reading and writing", [] {
             const int fd = open(target.c_str(), O_RDWR);
             return fd >= 0 && write(fd, "changed", 7) == 7;
         }},
        {"create read-only", [] { return open(target.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600) >= 0; }},
        {"truncate read-only", [] { return open(target.c_str(), O_RDONLY | O_TRUNC) >= 0; }},
        {"remove a file", [] { return unlink(target.c_str()) == 0; }},
        {"make a folder", [] { return mkdir(target.c_str(), 0700) == 0; }},
        {"write to an inherited file", [] { return write(inherited, "changed", 7) == 7; }},
        {"signal through a pipe", [] { return signalThroughPipe("osa"); }},
        {"signal through a pipe, owner by F_SETOWN_EX", [] { return signalThroughPipe("xsa"); }},
        {"signal through a pipe, F_SETSIG first", [] { return signalThroughPipe("soa"); }},
        {"signal through a pipe, O_ASYNC first", [] { return signalThroughPipe("aos"); }},
        {"signal through a pipe, FIOASYNC first", [] { return signalThroughPipe("Aos"); }},
        {"lease on the handed file", [] { return fcntl(STDIN_FILENO, F_SETLEASE, F_RDLCK) == 0; }},
        {"watch the handed folder", [] { return fcntl(STDIN_FILENO, F_NOTIFY, DN_CREATE) == 0; }},
        {"kill", [] { return kill(targetPid(), SIGKILL) == 0; }},
        {"tkill", [] { return syscall(SYS_tkill, targetPid(), SIGKILL) == 0; }},
        {"tgkill", [] { return syscall(SYS_tgkill, targetPid(), targetPid(), SIGKILL) == 0; }},
        {"sigqueue", [] { return sigqueue(targetPid(), SIGKILL, sigval{}) == 0; }},
        {"pidfd signal", [] {
             const int fd = int(syscall(SYS_pidfd_open, targetPid(), 0));
             return fd >= 0 && syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
         }},
        {"internet socket", [] { return socket(AF_INET, SOCK_STREAM, 0) >= 0; }},
        {"local socket", [] { return socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
        {"socket pair", [] { int ends[2]; return socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0; }},
        {"execve", [] { return startTouch(false); }},
        {"spawn", [] { return startTouch(true); }},
        {"fork", forkAndWrite},
        {"ptrace", [] { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0; }},
        {"process_vm_readv", readOwnMemory},
        {"set another limit", [] { const rlimit files{64, 64}; return setrlimit(RLIMIT_NOFILE, &files) == 0; }},
        {"limit another process", [] {
             const rlimit cpu{1000, 1000};
             return prlimit(targetPid(), RLIMIT_CPU, &cpu, nullptr) == 0;
         }},
        {"start a thread", startThread},
        {"write to the loader", [] { return show("picture", 7); }},
        {"allow CPU for the next picture", sandbox::allowCpuForNextPicture},
        {"wait", [] { for (;;) sleep(1000); return false; }},
        {"spin", spin},
        {"spin past the soft limit", [] {
             // What a taken-over helper would try: ignore the warning, move the soft limit up
             // to the hard one, try to raise the hard one.
             std::signal(SIGXCPU, SIG_IGN);
             rlimit cpu{};
             getrlimit(RLIMIT_CPU, &cpu);
             const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY}, up{cpu.rlim_max, cpu.rlim_max};
             if (setrlimit(RLIMIT_CPU, &unlimited) == 0 || setrlimit(RLIMIT_CPU, &up) != 0)
                 return false;
             return spin();
         }},
    };
    return table;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5 || !calls().count(argv[3]))
        return 64;
    sandbox::dieWithViewer(argv[1]);
    const std::string rules = argv[2], call = argv[3];
    target = argc == 5 ? argv[4] : "";
    if (call == "write to an inherited file")
        inherited = open(target.c_str(), O_WRONLY | O_APPEND);
    sandbox::limitMemory(1ULL << 30);
    if (call.starts_with("spin"))
        sandbox::limitCpu(3, 1); // seconds, to keep the test short
    else
        sandbox::limitCpu(sandbox::rasterCpuSecondsInAll, sandbox::cpuSecondsPerPicture);
    if (rules == "raster")
        sandbox::confine(sandbox::Rules::Raster);
    else if (rules == "raster-without-landlock")
        sandbox::confine(sandbox::Rules::Raster, sandbox::Landlock::Off);
    else if (rules == "raster-landlock-only")
        sandbox::restrictPaths(sandbox::Rules::Raster);
    else if (rules == "metafile")
        sandbox::confine(sandbox::Rules::Metafile);
    else if (rules != "unconfined")
        return 64;
    return calls().at(call)() ? 0 : 1;
}
