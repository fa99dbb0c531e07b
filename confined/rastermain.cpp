// vismora-raster VIEWER_PID ADDRESS_SPACE_BYTES: decodes raster pictures for the viewer, one
// request after another, on the socket that is its standard input (protocol in wire.h). It dies
// with the viewer, limits its own address space and time, loads the decoders and confines itself
// before it reads the first picture, so a file that takes over a decoder can only write pixels
// into the memory file it was given.
#include "confined/confinement.h"
#include "confined/receiverequest.h"
#include "confined/wire.h"
#include "decode/common/decodermessages.h"
#include "decode/gif/gifframes.h"
#include "decode/pictureanswer.h"
#include "picture/picturekinds.h"
#include "platform/errors.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using wire::Reply;
using wire::Request;

namespace {

// A helper nobody asked anything for this long goes; the viewer starts another when it needs one.
constexpr int kIdleMs = 120'000;

// Qt's default handler may write to the system journal through a socket, which the filter
// forbids; here everything goes to standard error, which the viewer reads.
void toStandardError(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// Qt finds and loads its readers at their first use, which opens plugin files; done now, while
// that is still allowed.
void loadDecoders()
{
    for (const PictureKind &kind : pictureKinds()) {
        if (kind.metafile)
            continue;
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader(&empty, kind.decoder).canRead();
    }
}

// The size a picture's request says it is shown at; false for a mode ShownSize does not have.
// Any size will do: one that makes no sense reduces nothing.
bool shownSize(const Request &request, ShownSize *shown)
{
    using Mode = ShownSize::Mode;
    const auto mode = Mode(request.shownMode);
    const QSize size(request.shownWidth, request.shownHeight);
    if (mode != Mode::Natural && mode != Mode::Fitted && mode != Mode::Exact)
        return false;
    if (shown)
        *shown = ShownSize::fromParts(mode, size);
    return true;
}

// The next request and its descriptors; false when the viewer has gone, broke the protocol,
// asked nothing for a long while or asked for a size there is none of.
bool receive(Request &request, int fds[2])
{
    return wire::receiveRequest(STDIN_FILENO, request, fds, kIdleMs)
           && (request.kind != Request::Picture || shownSize(request, nullptr));
}

void fail(Reply &reply, const QString &why)
{
    reply.status = Reply::Failed;
    const QByteArray text = why.toUtf8().left(sizeof reply.message - 1);
    std::memcpy(reply.message, text.constData(), size_t(text.size()));
    reply.message[text.size()] = '\0';
}

// The memory file the answer goes into, and the start of it mapped for the pixels.
class Answer {
public:
    explicit Answer(int memory) : m_memory(memory) {}
    ~Answer() { unmap(); }
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;

    uchar *map(qsizetype bytes)
    {
        unmap();
        struct stat file {};
        if (bytes <= 0 || fstat(m_memory, &file) != 0 || bytes > file.st_size)
            return nullptr;
        // The pages made and mapped in two calls, not one fault each where the decoder first
        // writes them: for 13.5 MB of pixels 27 ms rather than 51 on a virtual machine, a quarter
        // of the reduced decode of a 24 MP JPEG. Where that fails, the faults make them.
        fallocate(m_memory, 0, 0, off_t(bytes));
        void *address = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_memory, 0);
        if (address == MAP_FAILED)
            return nullptr;
        m_address = static_cast<uchar *>(address);
        m_bytes = bytes;
        return m_address;
    }
    const uchar *address() const { return m_address; }

    bool write(qint64 offset, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pwrite(m_memory, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // The viewer seals the file only while no one has it mapped for writing, and takes no more
    // of it than the answer needs: the mapping goes, and so does whatever an earlier attempt of
    // the decode wrote beyond the answer.
    void finish(qint64 answerBytes)
    {
        unmap();
        struct stat file {};
        const qint64 from = (answerBytes + 4095) / 4096 * 4096;
        if (fstat(m_memory, &file) == 0 && file.st_size > from)
            fallocate(m_memory, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(file.st_size - from));
    }

private:
    void unmap()
    {
        if (m_address)
            munmap(m_address, size_t(m_bytes));
        m_address = nullptr;
    }
    int m_memory;
    uchar *m_address = nullptr;
    qsizetype m_bytes = 0;
};

// Memory file pages for the decoder to read into: the pixels then need no copy.
QImage allocateIn(Answer &answer, QSize size, QImage::Format format)
{
    if (format == QImage::Format_Invalid)
        return {};
    const qsizetype bytesPerLine = (qsizetype(size.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
    uchar *pixels = answer.map(bytesPerLine * size.height());
    return pixels ? QImage(pixels, size.width(), size.height(), bytesPerLine, format) : QImage();
}

// The picture at the start of the memory file (already there when decoded in place, else
// copied), its profile after it.
void deliver(Reply &reply, const QImage &image, QSize natural, const QByteArray &profile, Answer &answer)
{
    const qsizetype bytes = image.sizeInBytes();
    if (image.constBits() != answer.address()) {
        uchar *pixels = answer.map(bytes);
        if (!pixels) {
            fail(reply, QStringLiteral("The picture does not fit in the memory given for it"));
            return;
        }
        std::memcpy(pixels, image.constBits(), size_t(bytes));
    }
    reply.profileOffset = (bytes + 63) / 64 * 64;
    reply.profileBytes = profile.size();
    if (!profile.isEmpty() && !answer.write(reply.profileOffset, profile)) {
        reply.profileBytes = 0; // shown as sRGB rather than not at all
    }
    reply.status = Reply::Decoded;
    reply.width = image.width();
    reply.height = image.height();
    reply.bytesPerLine = int(image.bytesPerLine());
    reply.format = image.format();
    reply.naturalWidth = natural.width();
    reply.naturalHeight = natural.height();
    reply.colorCount = std::min(image.colorCount(), 256);
    for (int i = 0; i < reply.colorCount; ++i)
        reply.colors[i] = image.color(i);
}

bool openAtStart(QFile &file, int descriptor)
{
    // From the start: a helper asked before may have read some of the same open file.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(descriptor);
    return file.isOpen() && file.seek(0);
}

void decode(const Request &request, int fileDescriptor, Answer &answer, Reply &reply)
{
    PictureLoadLimits limits;
    limits.maxPixels = request.maxPixels;
    limits.allocationLimitMB = request.allocationLimitMB;
    limits.decodeThreads = std::clamp(request.threads, 1, 2);
    QFile file;
    if (!openAtStart(file, fileDescriptor)) {
        fail(reply, QStringLiteral("Cannot read the file"));
        return;
    }
    ShownSize shown;
    shownSize(request, &shown);
    try {
        const PictureAnswer picture =
            decodeAnswer(file, QByteArray(request.format), limits, shown, request.maxBytes,
                         request.ahead ? DecodeFor::Ahead : DecodeFor::Screen,
                         [&answer](QSize size, QImage::Format format) { return allocateIn(answer, size, format); });
        if (picture.picture.isNull()) {
            reply.status = Reply::NotDecoded;
            return;
        }
        deliver(reply, picture.picture.image, picture.picture.natural, picture.profile, answer);
        reply.colours = picture.inks ? Reply::Inks : Reply::AsFormat;
    } catch (const VismoraError &e) {
        fail(reply, e.message());
    } catch (const std::bad_alloc &) {
        fail(reply, QStringLiteral("Not enough memory to decode the picture"));
    }
}

// The animation being read, frame after frame; Qt's reader composes each frame on the ones before.
struct Frames {
    QByteArray data;
    QBuffer buffer;
    std::unique_ptr<QImageReader> reader;
};

void startFrames(Frames &frames, const Request &request, int fileDescriptor, Answer &answer, Reply &reply)
{
    frames.reader.reset();
    frames.buffer.close();
    QFile file;
    if (!openAtStart(file, fileDescriptor) || file.size() > maxAnimationFileBytes) {
        fail(reply, QStringLiteral("Cannot read the file"));
        return;
    }
    frames.data = file.readAll();
    GifFrames list;
    if (!list.read(frames.data)) {
        fail(reply, QStringLiteral("The file holds no animation"));
        return;
    }
    QByteArray delays(list.delays.size() * qsizetype(sizeof(std::int32_t)), Qt::Uninitialized);
    for (qsizetype i = 0; i < list.delays.size(); ++i) {
        const std::int32_t delay = list.delays[i];
        std::memcpy(delays.data() + i * qsizetype(sizeof delay), &delay, sizeof delay);
    }
    if (!answer.write(0, delays)) {
        fail(reply, QStringLiteral("The animation's frame list does not fit in the memory given for it"));
        return;
    }
    frames.buffer.setBuffer(&frames.data);
    frames.buffer.open(QIODevice::ReadOnly);
    frames.reader = std::make_unique<QImageReader>(&frames.buffer, QByteArray(request.format));
    frames.reader->setAutoDetectImageFormat(false);
    frames.reader->setAllocationLimit(request.allocationLimitMB);
    reply.status = Reply::NotDecoded;
    reply.frameCount = int(list.delays.size());
    reply.repeats = list.repeats;
    reply.profileOffset = delays.size();
}

void nextFrame(Frames &frames, const Request &request, Answer &answer, Reply &reply)
{
    QImage frame = frames.reader ? frames.reader->read() : QImage();
    if (frame.isNull() || qint64(frame.width()) * frame.height() > request.maxPixels)
        fail(reply, QStringLiteral("The animation's data ends early"));
    else
        deliver(reply, frame, frame.size(), QByteArray(), answer);
}

// How much of the memory file the answer takes.
qint64 answerBytes(const Reply &reply)
{
    if (reply.status == Reply::Decoded)
        return reply.profileOffset + reply.profileBytes;
    return reply.frameCount > 0 ? reply.profileOffset : 0;
}

void answer(const Request &request, int fds[2], Frames &frames, Reply &reply)
{
    const int memory = request.kind == Request::NextFrame ? fds[0] : fds[1];
    {
        Answer into(memory);
        if (request.kind == Request::Picture)
            decode(request, fds[0], into, reply);
        else if (request.kind == Request::StartFrames)
            startFrames(frames, request, fds[0], into, reply);
        else
            nextFrame(frames, request, into, reply);
        into.finish(answerBytes(reply));
    }
    ::close(memory);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vismora-raster VIEWER_PID ADDRESS_SPACE_BYTES (started by the viewer)\n");
        return 1;
    }
    sandbox::dieWithViewer(argv[1]);
    qInstallMessageHandler(&toStandardError);
    sandbox::limitMemory(std::strtoull(argv[2], nullptr, 10));
    sandbox::limitCpu(sandbox::rasterCpuSecondsInAll, sandbox::cpuSecondsPerPicture);
    loadDecoders();
    listenToDecoders();
    sandbox::confine(sandbox::Rules::Raster);
    Frames frames;
    for (;;) {
        if (!sandbox::allowCpuForNextPicture())
            return 0;
        Request request{};
        int fds[2] = {-1, -1};
        if (!receive(request, fds))
            return 0;
        auto reply = std::make_unique<Reply>();
        answer(request, fds, frames, *reply);
        // Through sendmsg, which the filter allows: plain send is a call of its own.
        iovec part{reply.get(), sizeof(Reply)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (sendmsg(STDIN_FILENO, &message, MSG_NOSIGNAL) != ssize_t(sizeof(Reply)))
            return 0;
    }
}
