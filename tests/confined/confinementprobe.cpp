// vismora-confinement-probe confined|unconfined CALL FOLDER: confines itself as the metafile
// helpers do (or not, to show that the call itself works), then makes one call that touches
// FOLDER or the world outside the process. Exits 0 when the call succeeded, 1 when it failed.
#include "confined/confinement.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

bool childSucceeded(pid_t child)
{
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file held for writing from before, as a descriptor the loader failed to mark close-on-exec.
int inherited = -1;

bool makeCall(const std::string &call, const std::string &folder)
{
    const std::string existing = folder + "/existing";
    const std::string fresh = folder + "/fresh";
    if (call == "open for writing")
        return open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0;
    if (call == "open for reading and writing") {
        const int fd = open(existing.c_str(), O_RDWR);
        return fd >= 0 && write(fd, "changed", 7) == 7;
    }
    if (call == "create read-only")
        return open(fresh.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600) >= 0;
    if (call == "truncate read-only")
        return open(existing.c_str(), O_RDONLY | O_TRUNC) >= 0;
    if (call == "remove a file")
        return unlink(existing.c_str()) == 0;
    if (call == "make a folder")
        return mkdir(fresh.c_str(), 0700) == 0;
    if (call == "socket")
        return socket(AF_INET, SOCK_STREAM, 0) >= 0;
    if (call == "execve") {
        const char *touch = "/usr/bin/touch";
        char *const arguments[] = {const_cast<char *>(touch), const_cast<char *>(fresh.c_str()), nullptr};
        execve(touch, arguments, environ);
        return false;
    }
    if (call == "fork") {
        const pid_t child = fork();
        if (child == 0)
            _exit(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0 ? 0 : 1);
        return childSucceeded(child);
    }
    if (call == "spawn") {
        const char *touch = "/usr/bin/touch";
        char *const arguments[] = {const_cast<char *>(touch), const_cast<char *>(fresh.c_str()), nullptr};
        pid_t child = -1;
        return posix_spawn(&child, touch, nullptr, nullptr, arguments, environ) == 0 && childSucceeded(child);
    }
    if (call == "write to an inherited file")
        return write(inherited, "changed", 7) == 7;
    if (call == "ptrace")
        return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
    if (call == "signal another process")
        return kill(getppid(), 0) == 0;

    // What drawing needs.
    if (call == "read a file") {
        const int fd = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
        char text[16] = {};
        return fd >= 0 && read(fd, text, sizeof text - 1) == 8 && std::strcmp(text, "original") == 0;
    }
    if (call == "start a thread") {
        bool ran = false;
        std::thread([&ran] { ran = true; }).join();
        return ran;
    }
    if (call == "write to the loader")
        return write(STDOUT_FILENO, "picture", 7) == 7;
    std::fprintf(stderr, "unknown call: %s\n", call.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 64;
    if (std::strcmp(argv[2], "write to an inherited file") == 0)
        inherited = open((std::string(argv[3]) + "/existing").c_str(), O_WRONLY | O_APPEND);
    if (std::strcmp(argv[1], "confined") == 0)
        sandbox::confine();
    return makeCall(argv[2], argv[3]) ? 0 : 1;
}
