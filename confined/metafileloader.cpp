#include "confined/metafileloader.h"
#include "confined/confinement.h"
#include "confined/helperpath.h"
#include "confined/launcher.h"
#include "confined/reply.h"
#include "decode/metafile/metafilecommon.h"
#include "picture/picturekinds.h"
#include "platform/errors.h"
#include "platform/lasting.h"
#include "platform/nativepath.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VISMORA_METAFILE_EMF_HELPER
#define VISMORA_METAFILE_EMF_HELPER ""
#endif
#ifndef VISMORA_METAFILE_WMF_HELPER
#define VISMORA_METAFILE_WMF_HELPER ""
#endif

extern char **environ;

namespace {

// The program a test puts in the helper's place.
struct StandIn {
    std::mutex mutex;
    QString program;
    QStringList arguments;
};

StandIn &standIn()
{
    return lasting<StandIn>();
}

constexpr qsizetype kHeaderBytes = 12;
// What a helper may say on standard error (its first line is the reason it gives) is read no
// further than HelperReply::maxPrintedBytes.

// A metafile helper draws with fontconfig, which finds the fonts and its cache through these;
// nothing else of the viewer's environment reaches it.
QList<QByteArray> helperEnvironment()
{
    QList<QByteArray> names{QByteArrayLiteral("UBSAN_OPTIONS")};
    for (const char *name : sandbox::metafileEnvironment)
        names.append(name);
    QList<QByteArray> kept;
    for (char **variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        for (const QByteArray &name : names) {
            if (entry.startsWith(name + '='))
                kept.append(entry);
        }
    }
    return kept;
}

// One helper's run: its output and what it printed, each read no further than it may go.
struct Run {
    pid_t pid = -1;
    int output = -1;
    int printed = -1;
    QByteArray picture;
    QByteArray words;
    qsizetype pictureBytes = kHeaderBytes; // grows to the whole reply once the header is in
    bool tooMuch = false;
    ~Run()
    {
        if (output >= 0)
            ::close(output);
        if (printed >= 0)
            ::close(printed);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

// The picture's size from the reply's header; 0 when it makes no sense.
qsizetype replyBytes(const QByteArray &header)
{
    quint32 width = 0, height = 0;
    if (header.size() < kHeaderBytes || !header.startsWith("VMF1"))
        return 0;
    std::memcpy(&width, header.constData() + 4, 4);
    std::memcpy(&height, header.constData() + 8, 4);
    if (width == 0 || height == 0 || width > quint32(metafile::maxSide) || height > quint32(metafile::maxSide)
        || qint64(width) * height > metafile::maxPixels)
        return 0;
    return kHeaderBytes + qsizetype(width) * qsizetype(height) * 4;
}

// Reads what is there of one pipe into what it may hold; false at its end. Bytes beyond room
// are dropped, or, with tooMuch given, end the reading.
bool readSome(int fd, QByteArray &into, qsizetype room, bool *tooMuch)
{
    char chunk[65536];
    const qsizetype left = room - into.size();
    const ssize_t n = ::read(fd, chunk, left > 0 ? std::min<size_t>(sizeof chunk, size_t(left)) : sizeof chunk);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    if (n > left) {
        if (tooMuch)
            *tooMuch = true;
        return !tooMuch;
    }
    into.append(chunk, n);
    return true;
}

// Reads the helper's output and standard error until both end; false when the time is up first.
bool readRun(Run &run, const QElapsedTimer &waited, int timeoutMs)
{
    bool outputOpen = true, printedOpen = true;
    while ((outputOpen || printedOpen) && !run.tooMuch) {
        pollfd watched[2] = {{outputOpen ? run.output : -1, POLLIN, 0}, {printedOpen ? run.printed : -1, POLLIN, 0}};
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0)
            return false;
        const int ready = poll(watched, 2, int(left));
        if (ready < 0 && errno != EINTR)
            return false;
        if (outputOpen && watched[0].revents) {
            outputOpen = readSome(run.output, run.picture, run.pictureBytes, &run.tooMuch);
            if (run.pictureBytes == kHeaderBytes && run.picture.size() >= kHeaderBytes) {
                run.pictureBytes = replyBytes(run.picture);
                run.tooMuch = run.pictureBytes == 0;
            }
        }
        if (printedOpen && watched[1].revents) {
            printedOpen = readSome(run.printed, run.words, HelperReply::maxPrintedBytes, nullptr);
        }
    }
    return true;
}

// The helper's reply: "VMF1", the width and height, then the pixels.
QImage pictureFromReply(QByteArray bytes, const QByteArray &decoder)
{
    if (bytes.size() < kHeaderBytes || bytes.size() != replyBytes(bytes))
        throw PictureError::unreadableAnswer(decoder);
    quint32 width = 0, height = 0;
    std::memcpy(&width, bytes.constData() + 4, 4);
    std::memcpy(&height, bytes.constData() + 8, 4);
    // The picture lives in the reply buffer itself, so a large canvas is not copied again.
    auto *reply = new QByteArray(std::move(bytes));
    return QImage(reinterpret_cast<uchar *>(reply->data() + kHeaderBytes), int(width), int(height), int(width) * 4,
                  QImage::Format_ARGB32_Premultiplied, [](void *buffer) { delete static_cast<QByteArray *>(buffer); },
                  reply);
}

void start(Run &run, const QString &helper, int file, const QByteArray &decoder, const PictureLoadLimits &limits)
{
    int output[2], printed[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        throw PictureError::decoderNotStarted(decoder, errno);
    run.output = output[0];
    if (pipe2(printed, O_CLOEXEC) != 0) {
        ::close(output[1]);
        throw PictureError::decoderNotStarted(decoder, errno);
    }
    run.printed = printed[0];
    // The helper reads the file from its standard input ("-"): an argument could not carry a
    // name that is no UTF-8.
    QList<QByteArray> arguments;
    QString program = helper;
    {
        StandIn &t = standIn();
        const std::lock_guard lock(t.mutex);
        if (!t.program.isEmpty()) {
            program = t.program;
            for (const QString &argument : t.arguments)
                arguments.append(argument.toLocal8Bit());
        }
    }
    arguments << QByteArray::number(qint64(getpid())) << QByteArray::number(limits.metafileMemoryBytes)
              << QByteArrayLiteral("-");
    const HelperLauncher::Started started =
        HelperLauncher::start(QFile::encodeName(program), arguments, helperEnvironment(), file, output[1], printed[1]);
    ::close(output[1]);
    ::close(printed[1]);
    if (started.pid < 0)
        throw PictureError::decoderNotStarted(decoder, started.error);
    run.pid = started.pid;
}

// The helper's exit status once it has ended; false when the time is up first (a helper may
// close its output and go on).
bool awaitEnd(Run &run, const QElapsedTimer &waited, int timeoutMs, int &status)
{
    for (;;) {
        const pid_t ended = waitpid(run.pid, &status, WNOHANG);
        if (ended == run.pid) {
            run.pid = -1;
            return true;
        }
        if (ended < 0 && errno != EINTR)
            return false;
        if (waited.elapsed() >= timeoutMs)
            return false;
        ::usleep(1000);
    }
}

} // namespace

QImage loadMetafile(const QString &path, const PictureKind &metafileKind, const PictureLoadLimits &limits)
{
    const QByteArray decoder(metafileKind.decoder);
    const QString kind = QString::fromLatin1(decoder).toUpper();
    const QString name = QStringLiteral("vismora-metafile-") + QString::fromLatin1(decoder);
    const QString helper =
        helperPath(name, decoder == Decoder::emf ? VISMORA_METAFILE_EMF_HELPER : VISMORA_METAFILE_WMF_HELPER);
    if (helper.isEmpty())
        throw PictureError::decoderMissing(decoder, name);
    const int file = NativePath::openDescriptor(path);
    if (file < 0)
        throw PictureError::cannotOpen(errno);
    const auto closeFile = qScopeGuard([file] { ::close(file); });

    Run run;
    QElapsedTimer waited;
    waited.start();
    start(run, helper, file, decoder, limits);
    int status = 0;
    if (!readRun(run, waited, limits.metafileTimeoutMs) || (!run.tooMuch && !awaitEnd(run, waited, limits.metafileTimeoutMs, status)))
        throw PictureError(QStringLiteral("The %1 file took longer than %2 seconds to draw and was given up")
                               .arg(kind)
                               .arg(limits.metafileTimeoutMs / 1000.0));
    if (run.tooMuch)
        throw PictureError::unreadableAnswer(decoder);
    if (!WIFEXITED(status))
        throw PictureError::decoderFailed(decoder);
    if (WEXITSTATUS(status) != 0) {
        const QString reason = HelperReply::printable(run.words).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        throw PictureError(reason.isEmpty() ? QStringLiteral("The %1 file could not be drawn").arg(kind) : reason);
    }
    return pictureFromReply(std::move(run.picture), decoder);
}

void setMetafileProgramForTesting(const QString &program, const QStringList &arguments)
{
    StandIn &t = standIn();
    const std::lock_guard lock(t.mutex);
    t.program = program;
    t.arguments = arguments;
}
