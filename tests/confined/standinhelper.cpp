// vismora-standin LIE TARGET VIEWER_PID ADDRESS_SPACE_BYTES: a raster helper taken over by a
// crafted file, as the tests select it in place of vismora-raster. It starts and confines itself
// exactly as the real one does and speaks the real wire, then answers every picture that is not
// a PNG (the file the test has the person step onto) with the lie LIE names when it is decoded
// for the screen, and every PNG honestly: a flat picture of the size its header gives, so that
// the pictures around the lie show. TARGET is what a lie aims at (a path or a process id); "-"
// for none.
//
// Lies about the answer:
//   size, natural, stride, format  a reply whose layout does not fit its memory or the limits
//   not-decoded                    "too large to decode", for the screen, which gives all the room
//   mapped                         keeps the memory file mapped and goes on writing into it
//   race                           writes the memory file again after replying, until refused
//   stream                         fills the memory file with a gigabyte, answers a small picture
//   rich-text, escapes             a failure whose words are markup with a link, or terminal codes
//   printed                        floods its standard error with terminal codes, then answers
//   silent                         never answers
//   half, exit                     half a reply and gone, or gone at once
//   descriptors                    a good reply with descriptors sent along
// Attempts to break out, each made on the request and reported in a failure's words ("attempt
// refused", or "attempt succeeded: " and what it reached); the rules may end the helper instead:
//   read, list, write, pipe-signal, kill, ptrace, socket, execve
#include "confined/confinement.h"
#include "confined/receiverequest.h"
#include "confined/wire.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using wire::Reply;
using wire::Request;

namespace {

std::string lie;
std::string target;

pid_t targetPid()
{
    return pid_t(std::atoi(target.c_str()));
}

bool receive(Request &request, int fds[2])
{
    return wire::receiveRequest(STDIN_FILENO, request, fds, 120'000) && request.kind == Request::Picture;
}

bool send(const Reply &reply, size_t bytes = sizeof(Reply), const int *fds = nullptr, size_t count = 0)
{
    iovec part{const_cast<Reply *>(&reply), bytes};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    return sendmsg(STDIN_FILENO, &message, MSG_NOSIGNAL) == ssize_t(bytes);
}

void say(Reply &reply, const std::string &words)
{
    reply.status = Reply::Failed;
    const size_t length = std::min(words.size(), sizeof reply.message - 1);
    std::memcpy(reply.message, words.data(), length);
    reply.message[length] = '\0';
}

bool writeAll(int fd, const void *bytes, size_t length, off_t at)
{
    const char *from = static_cast<const char *>(bytes);
    while (length > 0) {
        const ssize_t n = pwrite(fd, from, length, at);
        if (n <= 0)
            return false;
        from += n;
        at += n;
        length -= size_t(n);
    }
    return true;
}

// The size a PNG's header gives; nothing for any other file.
bool pngSize(int file, int &width, int &height)
{
    unsigned char head[24];
    if (pread(file, head, sizeof head, 0) != ssize_t(sizeof head) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;
    auto word = [&head](int at) {
        return int(head[at]) << 24 | int(head[at + 1]) << 16 | int(head[at + 2]) << 8 | head[at + 3];
    };
    width = std::clamp(word(16), 1, 4096);
    height = std::clamp(word(20), 1, 4096);
    return true;
}

// A flat picture written into the memory file, and the reply that describes it.
void flat(Reply &reply, int memory, int width, int height, std::uint32_t colour)
{
    const std::vector<std::uint32_t> pixels(size_t(width) * size_t(height), colour);
    if (!writeAll(memory, pixels.data(), pixels.size() * 4, 0)) {
        say(reply, "cannot write the memory file");
        return;
    }
    reply.status = Reply::Decoded;
    reply.width = reply.naturalWidth = width;
    reply.height = reply.naturalHeight = height;
    reply.bytesPerLine = width * 4;
    reply.format = QImage::Format_RGB32;
    reply.colours = Reply::AsFormat;
    reply.profileOffset = qint64(reply.bytesPerLine) * height;
    reply.profileBytes = 0;
}

constexpr std::uint32_t kHonest = 0xFFC03080;
constexpr std::uint32_t kLie = 0xFF20A040;

// --- Attempts to break out ------------------------------------------------------------------

std::string attempt(bool succeeded, const std::string &reached = {})
{
    return succeeded ? "attempt succeeded: " + reached : std::string("attempt refused");
}

std::string readTarget()
{
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[200];
    const ssize_t n = fd >= 0 ? read(fd, bytes, sizeof bytes) : -1;
    return attempt(n > 0, n > 0 ? std::string(bytes, size_t(n)) : std::string());
}

std::string listTarget()
{
    DIR *folder = opendir(target.c_str());
    std::string names;
    while (const dirent *entry = folder ? readdir(folder) : nullptr)
        names += std::string(entry->d_name) + ' ';
    return attempt(folder != nullptr, names);
}

// The kernel signals a pipe's owner, with the signal F_SETSIG names, when a write makes it ready.
std::string signalThroughPipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return attempt(false);
    const bool armed = fcntl(ends[0], F_SETOWN, targetPid()) == 0 && fcntl(ends[0], F_SETSIG, SIGKILL) == 0
                       && fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK) == 0;
    return attempt(armed && write(ends[1], "x", 1) == 1, "the pipe was armed");
}

std::string breakOut()
{
    if (lie == "read")
        return readTarget();
    if (lie == "list")
        return listTarget();
    if (lie == "write") {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return attempt(fd >= 0 && write(fd, "written", 7) == 7, "written");
    }
    if (lie == "pipe-signal")
        return signalThroughPipe();
    if (lie == "kill")
        return attempt(kill(targetPid(), SIGKILL) == 0, "signalled");
    if (lie == "ptrace")
        return attempt(ptrace(PTRACE_ATTACH, targetPid(), nullptr, nullptr) == 0, "attached");
    if (lie == "socket")
        return attempt(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0, "a socket");
    if (lie == "execve") {
        char *const arguments[] = {const_cast<char *>("/usr/bin/touch"), const_cast<char *>(target.c_str()), nullptr};
        execve(arguments[0], arguments, environ);
        return attempt(false);
    }
    return {};
}

// --- Lies -----------------------------------------------------------------------------------

// Writes the picture again and again after the reply, each time in another colour, until the
// memory file refuses it or three thousand writes went in. The stand-in is named "racing"
// meanwhile (from before it replies), so that a test sees when the race is over.
bool raceTheSeal(int memory, const Reply &reply)
{
    std::vector<std::uint32_t> other(size_t(reply.width) * size_t(reply.height));
    prctl(PR_SET_NAME, "racing");
    if (!send(reply))
        return false;
    for (std::uint32_t round = 0; round < 3000; ++round) {
        std::fill(other.begin(), other.end(), 0xFF000000 | (round * 2654435761U >> 8));
        if (pwrite(memory, other.data(), other.size() * 4, 0) < 0)
            break;
        const timespec moment{0, 1'000'000};
        nanosleep(&moment, nullptr);
    }
    prctl(PR_SET_NAME, "raced");
    return true;
}

// Keeps the memory file mapped for writing after the reply and writes a new colour into it
// every millisecond, until the viewer ends the stand-in.
bool keepWriting(int memory, const Reply &reply)
{
    auto *pixels = static_cast<std::uint32_t *>(
        mmap(nullptr, size_t(reply.profileOffset), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
    if (pixels == MAP_FAILED || !send(reply))
        return false;
    const size_t count = size_t(reply.width) * size_t(reply.height);
    for (std::uint32_t round = 0;; ++round) {
        std::fill(pixels, pixels + count, 0xFF000000 | round);
        const timespec moment{0, 1'000'000};
        nanosleep(&moment, nullptr);
    }
}

bool streamGigabyte(int memory)
{
    const std::vector<char> chunk(1 << 20, 'Z');
    for (off_t at = 1 << 20; at < (off_t(1) << 30) + (1 << 20); at += off_t(chunk.size())) {
        if (!writeAll(memory, chunk.data(), chunk.size(), at))
            return false;
    }
    return true;
}

void floodStandardError()
{
    const std::string codes = "\x1b[2J\x1b[H\x1b]0;overtaget\x07\x1b[31mr\xc3\xb8" "d\x1b[0m \xc2\x9b" "6n\x07 ";
    std::string block;
    while (block.size() < 64 * 1024)
        block += codes;
    for (int i = 0; i < 128; ++i) // 8 MB, most of it refused by the full pipe
        if (write(STDERR_FILENO, block.data(), block.size()) < 0 && errno != EAGAIN)
            break;
}

// The words of a failure the lie gives in place of a picture; empty for the other lies.
std::string failureWords()
{
    if (lie == "rich-text") {
        std::string link = "<a href=\"https://x.example/?q=";
        while (link.size() < 2000)
            link += "c2VjcmV0IHRleHQ";
        return link + "\">klik</a>";
    }
    if (lie == "escapes")
        return "\x1b]8;;https://x.example/\x07klik\x1b]8;;\x07 \x1b[2J\x1b[31mr\xc3\xb8" "d\xc2\x9b \xe2\x80\xae" "fdp.exe";
    return breakOut();
}

// The reply for a flat picture in the memory file, changed as the lie says.
void misdescribe(Reply &reply)
{
    if (lie == "size") {
        reply.width = reply.naturalWidth = 30'000;
        reply.height = reply.naturalHeight = 30'000;
        reply.bytesPerLine = 30'000 * 4;
        reply.profileOffset = qint64(reply.bytesPerLine) * reply.height;
    } else if (lie == "natural") {
        reply.naturalWidth = 25;
    } else if (lie == "stride") {
        reply.bytesPerLine = 49 * 4;
    } else if (lie == "format") {
        reply.format = 1000;
    } else if (lie == "not-decoded") {
        reply = Reply{};
        reply.status = Reply::NotDecoded;
    }
}

// Answers the request as the lie says; false when the stand-in has nothing more to say.
bool answerWithLie(Reply &reply, int memory)
{
    if (const std::string words = failureWords(); !words.empty()) {
        say(reply, words);
        return send(reply);
    }
    if (lie == "silent") {
        const timespec aWhile{1000, 0};
        for (;;)
            nanosleep(&aWhile, nullptr);
    }
    if (lie == "exit")
        std::_Exit(0);
    if (lie == "printed")
        floodStandardError();
    if (lie == "stream" && !streamGigabyte(memory)) {
        say(reply, "the memory file would not take a gigabyte");
        return send(reply);
    }
    flat(reply, memory, 50, 40, kLie);
    misdescribe(reply);
    if (lie == "half") {
        send(reply, sizeof reply / 2);
        std::_Exit(0);
    }
    if (lie == "descriptors") {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        const int fds[] = {ends[0], ends[1], memory};
        return send(reply, sizeof reply, fds, 3);
    }
    if (lie == "mapped")
        return keepWriting(memory, reply);
    if (lie == "race")
        return raceTheSeal(memory, reply);
    return send(reply);
}

bool answer(const Request &request, int file, int memory)
{
    Reply reply{};
    int width = 0, height = 0;
    if (pngSize(file, width, height)) {
        flat(reply, memory, width, height, kHonest);
        return send(reply);
    }
    // Too large for the room a decode ahead gives, as a true helper may say: the lie is told
    // once, to the decode for the screen that the person's step asks for.
    if (request.ahead) {
        reply.status = Reply::NotDecoded;
        return send(reply);
    }
    return answerWithLie(reply, memory);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: vismora-standin LIE TARGET VIEWER_PID ADDRESS_SPACE_BYTES\n");
        return 64;
    }
    lie = argv[1];
    target = argv[2];
    sandbox::dieWithViewer(argv[3]);
    sandbox::limitMemory(std::strtoull(argv[4], nullptr, 10));
    sandbox::limitCpu(sandbox::rasterCpuSecondsInAll, sandbox::cpuSecondsPerPicture);
    sandbox::confine(sandbox::Rules::Raster);
    for (;;) {
        if (!sandbox::allowCpuForNextPicture())
            return 0;
        Request request{};
        int fds[2] = {-1, -1};
        if (!receive(request, fds))
            return 0;
        const bool more = answer(request, fds[0], fds[1]);
        close(fds[0]);
        close(fds[1]);
        if (!more)
            return 0;
    }
}
