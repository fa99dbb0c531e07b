#include "confined/rasterhelpers.h"
#include "platform/errors.h"
#include "confined/helperpath.h"
#include "confined/rasterwire.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef VISMORA_RASTER_HELPER
#define VISMORA_RASTER_HELPER ""
#endif

extern char **environ;

using rasterwire::Reply;
using rasterwire::Request;

namespace RasterHelpers {

// One helper process and the socket to it. Let go, it is killed and reaped: a helper is only
// let go when it failed, broke off or is no longer needed.
class Helper {
public:
    Helper(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
    ~Helper()
    {
        ::close(m_socket);
        ::kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    pid_t pid() const { return m_pid; }
    int socket() const { return m_socket; }

private:
    pid_t m_pid;
    int m_socket;
};

namespace {

using HelperPtr = std::unique_ptr<Helper>;

// As many as decode at once in a busy moment; more are let go.
constexpr std::size_t kIdleKept = 3;

std::mutex s_idleMutex;
std::vector<HelperPtr> s_idle;

QString kindName(const QByteArray &format)
{
    return QString::fromLatin1(format).toUpper();
}

// What the memory file must hold at most: a picture at the allocation limit, or one at the pixel
// limit at 4 bytes a pixel. Nothing of it takes memory until written.
qint64 pictureRoom(const PictureLoadLimits &limits)
{
    return std::max(qint64(limits.allocationLimitMB) * 1024 * 1024, limits.maxPixels * 4);
}

HelperPtr startHelper(const QByteArray &format, const PictureLoadLimits &limits)
{
    const QString program = helperPath(QStringLiteral("vismora-raster"), VISMORA_RASTER_HELPER);
    if (program.isEmpty())
        throw PictureError(QStringLiteral("The %1 decoder (vismora-raster) is missing from the installation")
                               .arg(kindName(format)));
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        throw PictureError(QStringLiteral("The %1 decoder could not be started: %2")
                               .arg(kindName(format), qt_error_string(errno)));
    // Room for the picture it decodes and the copy it hands over, and for the decoder itself.
    const std::string addressSpace = std::to_string(2 * pictureRoom(limits) + (512LL << 20));
    const QByteArray programBytes = QFile::encodeName(program);
    char *argv[] = {const_cast<char *>(programBytes.constData()), const_cast<char *>(addressSpace.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, programBytes.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (failed) {
        ::close(sockets[0]);
        throw PictureError(QStringLiteral("The %1 decoder could not be started: %2")
                               .arg(kindName(format), qt_error_string(failed)));
    }
    return std::make_unique<Helper>(pid, sockets[0]);
}

HelperPtr takeIdle()
{
    const std::lock_guard lock(s_idleMutex);
    if (s_idle.empty())
        return nullptr;
    HelperPtr helper = std::move(s_idle.back());
    s_idle.pop_back();
    return helper;
}

void keep(HelperPtr helper)
{
    const std::lock_guard lock(s_idleMutex);
    if (s_idle.size() < kIdleKept)
        s_idle.push_back(std::move(helper));
}

// An empty memory file for the pixels that cannot be made smaller once handed over: the loader
// maps it after the helper is done, and a file cut short under a mapping would crash it.
int newMemoryFile(const PictureLoadLimits &limits)
{
    const int memory = memfd_create("vismora-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0)
        return -1;
    if (ftruncate(memory, off_t(pictureRoom(limits))) != 0
        || fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        ::close(memory);
        return -1;
    }
    return memory;
}

// The request with its descriptors: the file and the memory file for a picture, one of them
// otherwise (memory < 0).
bool sendRequest(const Helper &helper, const Request &request, int file, int memory = -1)
{
    const int fds[2] = {file, memory};
    const std::size_t count = memory < 0 ? 1 : 2;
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
    pollfd watched{helper.socket(), POLLIN, 0};
    int ready;
    do {
        ready = poll(&watched, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return Answer::TimedOut;
    const ssize_t n = recv(helper.socket(), &reply, sizeof reply, 0);
    return n == ssize_t(sizeof reply) ? Answer::Replied : Answer::Broke;
}

// The helper's picture, checked before it is trusted: a helper a file took over may say anything.
QImage mapPicture(const Reply &reply, int memory, const PictureLoadLimits &limits)
{
    const auto format = QImage::Format(reply.format);
    if (reply.width <= 0 || reply.height <= 0 || reply.format <= QImage::Format_Invalid
        || reply.format >= QImage::NImageFormats || reply.colorCount < 0 || reply.colorCount > 256)
        return {};
    const qint64 leastLine = (qint64(reply.width) * QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8;
    const qint64 bytes = qint64(reply.bytesPerLine) * reply.height;
    if (reply.bytesPerLine < leastLine || reply.bytesPerLine % 4 != 0 || bytes > pictureRoom(limits))
        return {};
    void *pixels = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (pixels == MAP_FAILED)
        return {};
    struct Mapped {
        void *address;
        size_t length;
    };
    QImage image(static_cast<uchar *>(pixels), reply.width, reply.height, reply.bytesPerLine, format,
                 [](void *info) {
                     auto *mapped = static_cast<Mapped *>(info);
                     munmap(mapped->address, mapped->length);
                     delete mapped;
                 },
                 new Mapped{pixels, size_t(bytes)});
    if (reply.colorCount > 0)
        image.setColorTable(QList<QRgb>(reply.colors, reply.colors + reply.colorCount));
    return image;
}

// A waiting helper with the request sent; null when none waits or the one taken has gone.
HelperPtr handOverToWaiting(const Request &request, int file, int memory = -1)
{
    HelperPtr helper = takeIdle();
    if (helper && !sendRequest(*helper, request, file, memory))
        helper.reset();
    return helper;
}

// A new helper with the request sent.
HelperPtr handOverToNew(const Request &request, int file, int memory, const QByteArray &format,
                        const PictureLoadLimits &limits)
{
    HelperPtr helper = startHelper(format, limits);
    if (!sendRequest(*helper, request, file, memory))
        throw PictureError(QStringLiteral("The %1 decoder failed on this file").arg(kindName(format)));
    return helper;
}

} // namespace

LoadedPicture decode(int file, const QByteArray &format, const PictureLoadLimits &limits, const ShownSize &shown,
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
    std::strncpy(request.format, format.constData(), sizeof request.format - 1);

    const int memory = newMemoryFile(limits);
    if (memory < 0)
        throw PictureError(QStringLiteral("Not enough memory for the picture: %1").arg(qt_error_string(errno)));
    const auto closeMemory = qScopeGuard([memory] { ::close(memory); });
    // A waiting helper may have died meanwhile (killed by the user or by the system when memory
    // ran short): then a new one is asked. One that dies on the file itself does so again.
    HelperPtr helper = handOverToWaiting(request, file, memory);
    const bool waited = helper != nullptr;
    if (!waited)
        helper = handOverToNew(request, file, memory, format, limits);
    // A helper that fails, breaks off or takes too long ends with this function, killed.
    Reply answer;
    Answer how = awaitReply(*helper, answer, limits.decodeTimeoutMs);
    if (how == Answer::Broke && waited) {
        helper = handOverToNew(request, file, memory, format, limits);
        how = awaitReply(*helper, answer, limits.decodeTimeoutMs);
    }
    switch (how) {
    case Answer::TimedOut:
        throw PictureError(QStringLiteral("The picture took longer than %1 seconds to decode and was given up")
                               .arg(limits.decodeTimeoutMs / 1000.0));
    case Answer::Broke:
        throw PictureError(QStringLiteral("The %1 decoder failed on this file").arg(kindName(format)));
    case Answer::Replied:
        break;
    }
    if (answer.status == Reply::NotDecoded) {
        keep(std::move(helper));
        return {};
    }
    if (answer.status != Reply::Decoded) {
        answer.message[sizeof answer.message - 1] = '\0';
        keep(std::move(helper));
        throw PictureError(QString::fromUtf8(answer.message));
    }
    LoadedPicture picture;
    picture.image = mapPicture(answer, memory, limits);
    picture.natural = QSize(answer.naturalWidth, answer.naturalHeight);
    // Reduced or not, the picture cannot be larger than its natural size, nor that than the limit.
    if (picture.isNull() || picture.natural.width() < picture.image.width()
        || picture.natural.height() < picture.image.height()
        || qint64(picture.natural.width()) * picture.natural.height() > limits.maxPixels)
        throw PictureError(QStringLiteral("The %1 decoder gave an unreadable answer").arg(kindName(format)));
    keep(std::move(helper));
    return picture;
}

FrameReader::FrameReader(const PictureLoadLimits &limits) : m_limits(limits) {}

FrameReader::~FrameReader() = default;

bool FrameReader::start(int file)
{
    Request request{};
    request.kind = Request::StartFrames;
    request.maxPixels = m_limits.maxPixels;
    request.allocationLimitMB = m_limits.allocationLimitMB;
    std::strncpy(request.format, "gif", sizeof request.format - 1);
    // The animation's own helper reads from the start again; a waiting one answers at once. It
    // is let go with the animation, as its reader holds the animation's memory.
    if (m_helper && !sendRequest(*m_helper, request, file))
        m_helper.reset();
    if (!m_helper)
        m_helper = handOverToWaiting(request, file);
    try {
        if (!m_helper)
            m_helper = handOverToNew(request, file, -1, QByteArrayLiteral("gif"), m_limits);
    } catch (const PictureError &) {
        return false;
    }
    Reply answer;
    if (awaitReply(*m_helper, answer, m_limits.decodeTimeoutMs) != Answer::Replied || answer.status != Reply::NotDecoded) {
        m_helper.reset();
        return false;
    }
    return true;
}

QImage FrameReader::next()
{
    if (!m_helper)
        return {};
    Request request{};
    request.kind = Request::NextFrame;
    request.maxPixels = m_limits.maxPixels;
    const int memory = newMemoryFile(m_limits);
    if (memory < 0)
        return {};
    const auto closeMemory = qScopeGuard([memory] { ::close(memory); });
    Reply answer;
    if (!sendRequest(*m_helper, request, memory) || awaitReply(*m_helper, answer, m_limits.decodeTimeoutMs) != Answer::Replied) {
        m_helper.reset();
        return {};
    }
    return answer.status == Reply::Decoded ? mapPicture(answer, memory, m_limits) : QImage();
}

QList<qint64> idleHelpersForTesting()
{
    const std::lock_guard lock(s_idleMutex);
    QList<qint64> pids;
    for (const HelperPtr &helper : s_idle)
        pids.append(helper->pid());
    return pids;
}

} // namespace RasterHelpers
