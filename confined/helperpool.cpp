#include "confined/helperpool.h"
#include "confined/helperpath.h"
#include "confined/launcher.h"
#include "confined/wire.h"
#include "picture/picturekinds.h"
#include "platform/errors.h"
#include "platform/lasting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef VISMORA_RASTER_HELPER
#define VISMORA_RASTER_HELPER ""
#endif

extern char **environ;

using wire::Reply;
using wire::Request;

namespace HelperPool {

// One helper process, the socket to it and the pipe of its standard error. Let go, it is killed
// and reaped: a helper is only let go when it failed, broke off or is no longer needed.
class Helper {
public:
    Helper(pid_t pid, int socket, int printed) : m_pid(pid), m_socket(socket), m_printed(printed) { m_idle.start(); }
    ~Helper()
    {
        passOnPrinted();
        ::close(m_socket);
        ::close(m_printed);
        ::kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    pid_t pid() const { return m_pid; }
    int socket() const { return m_socket; }
    qint64 idleMs() const { return m_idle.elapsed(); }
    void rest() { m_idle.restart(); }

    // What it printed since last asked, passed on to the viewer's standard error as printable
    // text, at most a little per picture: a helper cannot fill the viewer's memory or drive its
    // terminal.
    void passOnPrinted()
    {
        QByteArray printed;
        char chunk[4096];
        ssize_t n;
        while (printed.size() < HelperReply::maxPrintedBytes && (n = ::read(m_printed, chunk, sizeof chunk)) > 0)
            printed.append(chunk, n);
        if (printed.isEmpty())
            return;
        const QByteArray text = HelperReply::printable(printed.left(HelperReply::maxPrintedBytes)).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        if (!text.endsWith('\n'))
            std::fputc('\n', stderr);
    }

private:
    pid_t m_pid;
    int m_socket;
    int m_printed;
    QElapsedTimer m_idle;
};

namespace {

using HelperPtr = std::unique_ptr<Helper>;

// As many as decode at once in a busy moment; more are let go.
constexpr std::size_t kIdleKept = 3;
// A helper ends itself after two minutes without work; one that waited nearly that long is let
// go rather than asked.
constexpr qint64 kLongestIdleMs = 100'000;

// The idle helpers and the program a test puts in their place.
struct Pool {
    std::mutex mutex;
    std::vector<HelperPtr> idle;
    QString testProgram;
    QStringList testArguments;
};

Pool &pool()
{
    return lasting<Pool>();
}

QByteArray program(QList<QByteArray> &arguments)
{
    Pool &p = pool();
    const std::lock_guard lock(p.mutex);
    if (!p.testProgram.isEmpty()) {
        for (const QString &argument : p.testArguments)
            arguments.append(argument.toLocal8Bit());
        return QFile::encodeName(p.testProgram);
    }
    return QFile::encodeName(helperPath(QStringLiteral("vismora-raster"), VISMORA_RASTER_HELPER));
}

// The helper gets none of the viewer's environment: only what the checked builds' runtime reads.
QList<QByteArray> helperEnvironment()
{
    QList<QByteArray> kept;
    for (char **variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        if (entry.startsWith("UBSAN_OPTIONS=") || entry.startsWith("ASAN_OPTIONS="))
            kept.append(entry);
    }
    return kept;
}

HelperPtr startHelper(const QByteArray &format)
{
    QList<QByteArray> arguments;
    const QByteArray path = program(arguments);
    if (path.isEmpty())
        throw PictureError::decoderMissing(format, QStringLiteral("vismora-raster"));
    // Room for the picture it decodes at the limits and a copy of it, and for the decoder itself.
    const qint64 addressSpace = 2 * HelperReply::answerRoom(PictureLoadLimits()) + (512LL << 20);
    arguments << QByteArray::number(qint64(getpid())) << QByteArray::number(addressSpace);
    int sockets[2];
    int printed[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        throw PictureError::decoderNotStarted(format, errno);
    // Neither end waits: what a helper prints beyond the pipe's room is lost, not held.
    if (pipe2(printed, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(sockets[0]);
        ::close(sockets[1]);
        throw PictureError::decoderNotStarted(format, error);
    }
    const HelperLauncher::Started started =
        HelperLauncher::start(path, arguments, helperEnvironment(), sockets[1], -1, printed[1]);
    ::close(sockets[1]);
    ::close(printed[1]);
    if (started.pid < 0) {
        ::close(sockets[0]);
        ::close(printed[0]);
        throw PictureError::decoderNotStarted(format, started.error);
    }
    return std::make_unique<Helper>(started.pid, sockets[0], printed[0]);
}

HelperPtr takeIdle()
{
    Pool &p = pool();
    const std::lock_guard lock(p.mutex);
    while (!p.idle.empty()) {
        HelperPtr helper = std::move(p.idle.back());
        p.idle.pop_back();
        if (helper->idleMs() < kLongestIdleMs)
            return helper;
    }
    return nullptr;
}

void keep(HelperPtr helper)
{
    helper->passOnPrinted();
    helper->rest();
    Pool &p = pool();
    const std::lock_guard lock(p.mutex);
    if (p.idle.size() < kIdleKept)
        p.idle.push_back(std::move(helper));
}

// The request with its descriptors: the file and the memory file, or the memory file alone.
bool sendRequest(const Helper &helper, const Request &request, int first, int second = -1)
{
    const int fds[2] = {first, second};
    const std::size_t count = second < 0 ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec part{const_cast<Request *>(&request), sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    return sendmsg(helper.socket(), &message, MSG_NOSIGNAL) == ssize_t(sizeof request);
}

enum class Answer { Replied, Broke, TimedOut };

Answer awaitReply(const Helper &helper, Reply &reply, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    pollfd watched{helper.socket(), POLLIN, 0};
    int ready;
    do {
        ready = poll(&watched, 1, int(std::max<qint64>(0, timeoutMs - waited.elapsed())));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return Answer::TimedOut;
    // A reply of another length, or descriptors sent along, break the protocol.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    iovec part{&reply, sizeof reply};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(helper.socket(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (message.msg_controllen > 0) {
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                const int *fds = reinterpret_cast<const int *>(CMSG_DATA(header));
                for (size_t i = 0; i < (header->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i)
                    ::close(fds[i]);
            }
        }
        return Answer::Broke;
    }
    return n == ssize_t(sizeof reply) && !(message.msg_flags & MSG_TRUNC) ? Answer::Replied : Answer::Broke;
}

// Even with its pages mapped at once, a new mapping costs at its first reading (some 1.5 us a page
// measured in a virtual machine): read here, on the thread that asked for the picture, and not in
// the first paint, which a picture decoded in the program never paid for.
void mapIn(const QImage &pixels)
{
    const uchar *bits = pixels.constBits();
    uchar seen = 0;
    for (qsizetype at = 0; at < pixels.sizeInBytes(); at += 4096)
        seen |= static_cast<const volatile uchar *>(bits)[at];
    (void)seen;
}

// A waiting helper with the request sent; null when none waits or the one taken has gone.
HelperPtr handOverToWaiting(const Request &request, int first, int second = -1)
{
    HelperPtr helper = takeIdle();
    if (helper && !sendRequest(*helper, request, first, second))
        helper.reset();
    return helper;
}

// A new helper with the request sent.
HelperPtr handOverToNew(const Request &request, int first, int second, const QByteArray &format)
{
    HelperPtr helper = startHelper(format);
    if (!sendRequest(*helper, request, first, second))
        throw PictureError::decoderFailed(format);
    return helper;
}

// Sends the request to a waiting helper, or a new one, and waits for its reply. A waiting helper
// may have died meanwhile (killed by the user, by the system when memory ran short, or ended
// after a long rest): then a new one is asked. One that dies on the file itself does so again.
HelperPtr ask(const Request &request, int first, int second, const QByteArray &format, int timeoutMs, Reply &reply,
              Answer &how)
{
    HelperPtr helper = handOverToWaiting(request, first, second);
    const bool waited = helper != nullptr;
    if (!waited)
        helper = handOverToNew(request, first, second, format);
    how = awaitReply(*helper, reply, timeoutMs);
    if (how == Answer::Broke && waited) {
        helper = handOverToNew(request, first, second, format);
        how = awaitReply(*helper, reply, timeoutMs);
    }
    return helper;
}

Request pictureRequest(const QByteArray &format, const PictureLoadLimits &limits, const ShownSize &shown,
                       qint64 maxBytes, DecodeFor purpose)
{
    Request request{};
    request.kind = Request::Picture;
    request.shownMode = std::int32_t(shown.mode());
    request.shownWidth = shown.size().width();
    request.shownHeight = shown.size().height();
    request.maxBytes = maxBytes;
    request.maxPixels = limits.maxPixels;
    request.allocationLimitMB = limits.allocationLimitMB;
    request.ahead = purpose == DecodeFor::Ahead;
    request.threads = limits.decodeThreads;
    std::strncpy(request.format, format.constData(), sizeof request.format - 1);
    return request;
}

} // namespace

void warmUp()
{
    HelperLauncher::prepare();
    try {
        keep(startHelper(Decoder::jpeg));
    } catch (const PictureError &) {
        // Said again, in its words, when a picture needs a helper.
    }
}

PictureAnswer decode(int file, const QByteArray &format, const PictureLoadLimits &limits, const ShownSize &shown,
                     qint64 maxBytes, DecodeFor purpose)
{
    const Request request = pictureRequest(format, limits, shown, maxBytes, purpose);
    const int memory = HelperReply::newAnswerFile(limits);
    if (memory < 0)
        throw PictureError(QStringLiteral("Not enough memory for the picture: %1").arg(qt_error_string(errno)));
    const auto closeMemory = qScopeGuard([memory] { ::close(memory); });
    // A helper that fails, breaks off, takes too long or answers what it may not ends with this
    // function, killed.
    Reply reply{};
    Answer how;
    HelperPtr helper = ask(request, file, memory, format, limits.decodeTimeoutMs, reply, how);
    switch (how) {
    case Answer::TimedOut:
        throw PictureError::tookTooLong(limits.decodeTimeoutMs);
    case Answer::Broke:
        throw PictureError::decoderFailed(format);
    case Answer::Replied:
        break;
    }
    // Left undecoded only for want of the room the request gave; a picture for the screen is
    // given all the room there is, so the answer would leave the person with an empty view.
    if (reply.status == Reply::NotDecoded && maxBytes < std::numeric_limits<qint64>::max()) {
        keep(std::move(helper));
        return {};
    }
    if (reply.status == Reply::Failed) {
        keep(std::move(helper));
        throw PictureError(HelperReply::failure(reply));
    }
    std::optional<PictureAnswer> answer;
    if (HelperReply::seal(memory))
        answer = HelperReply::picture(reply, memory, limits);
    if (!answer)
        throw PictureError::unreadableAnswer(format);
    keep(std::move(helper));
    mapIn(answer->picture.image);
    return *std::move(answer);
}

FrameReader::FrameReader(const PictureLoadLimits &limits) : m_limits(limits) {}

FrameReader::~FrameReader() = default;

std::optional<HelperReply::FrameList> FrameReader::start(int file)
{
    Request request{};
    request.kind = Request::StartFrames;
    request.maxPixels = m_limits.maxPixels;
    request.allocationLimitMB = m_limits.allocationLimitMB;
    std::strncpy(request.format, Decoder::gif, sizeof request.format - 1);
    const int memory = HelperReply::newAnswerFile(m_limits);
    if (memory < 0)
        return std::nullopt;
    const auto closeMemory = qScopeGuard([memory] { ::close(memory); });
    // The animation's own helper reads from the start again; a waiting one answers at once. It
    // is let go with the animation, as its reader holds the animation's memory.
    if (m_helper && !sendRequest(*m_helper, request, file, memory))
        m_helper.reset();
    Reply reply{};
    try {
        Answer how = Answer::Broke;
        if (m_helper)
            how = awaitReply(*m_helper, reply, m_limits.decodeTimeoutMs);
        else
            m_helper = ask(request, file, memory, Decoder::gif, m_limits.decodeTimeoutMs, reply, how);
        if (how != Answer::Replied)
            m_helper.reset();
    } catch (const PictureError &) {
        m_helper.reset();
    }
    std::optional<HelperReply::FrameList> list;
    if (m_helper && HelperReply::seal(memory))
        list = HelperReply::frameList(reply, memory);
    if (!list)
        m_helper.reset();
    else
        m_helper->passOnPrinted();
    return list;
}

QImage FrameReader::next()
{
    if (!m_helper)
        return {};
    Request request{};
    request.kind = Request::NextFrame;
    request.maxPixels = m_limits.maxPixels;
    const int memory = HelperReply::newAnswerFile(m_limits);
    if (memory < 0)
        return {};
    const auto closeMemory = qScopeGuard([memory] { ::close(memory); });
    Reply reply{};
    if (!sendRequest(*m_helper, request, memory) || awaitReply(*m_helper, reply, m_limits.decodeTimeoutMs) != Answer::Replied) {
        m_helper.reset();
        return {};
    }
    m_helper->passOnPrinted();
    if (reply.status != Reply::Decoded)
        return {};
    std::optional<PictureAnswer> frame;
    if (HelperReply::seal(memory))
        frame = HelperReply::picture(reply, memory, m_limits);
    if (!frame || frame->inks || frame->picture.natural != frame->picture.image.size()) {
        m_helper.reset();
        return {};
    }
    return frame->picture.image;
}

QList<qint64> idleHelpersForTesting()
{
    Pool &p = pool();
    const std::lock_guard lock(p.mutex);
    QList<qint64> pids;
    for (const HelperPtr &helper : p.idle)
        pids.append(helper->pid());
    return pids;
}

void setProgramForTesting(const QString &program, const QStringList &arguments)
{
    std::vector<HelperPtr> gone;
    Pool &p = pool();
    const std::lock_guard lock(p.mutex);
    p.testProgram = program;
    p.testArguments = arguments;
    gone.swap(p.idle);
}

} // namespace HelperPool
