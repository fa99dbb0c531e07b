// vismora-raster ADDRESS_SPACE_BYTES: decodes raster pictures for the loader, one request after
// another, on the socket that is its standard input (protocol in rasterwire.h). It limits its
// own address space, loads the decoders and confines itself before it reads the first picture,
// so a file that takes over a decoder can only write pixels into the memory file it was given.
#include "platform/decodermessages.h"
#include "platform/errors.h"
#include "platform/rasterdecode.h"
#include "platform/sandbox/confinement.h"
#include "platform/sandbox/rasterwire.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using rasterwire::Reply;
using rasterwire::Request;

namespace {

// Qt's default handler may write to the system journal through a socket, which the filter
// forbids; here everything goes to standard error, which the loader shares.
void toStandardError(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// Qt finds and loads its readers at their first use, which opens plugin files; done now, while
// that is still allowed.
void loadDecoders()
{
    for (const char *format : {"bmp", "gif", "ico", "tiff"}) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader(&empty, format).canRead();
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

// One request and its descriptors (two for a picture, one otherwise); false when the loader has
// gone or broke the protocol.
bool receive(Request &request, int fds[2])
{
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    iovec part{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
    const cmsghdr *header = CMSG_FIRSTHDR(&message);
    const std::size_t count = request.kind == Request::Picture ? 2 : 1;
    if (n != ssize_t(sizeof request) || !header || header->cmsg_type != SCM_RIGHTS
        || header->cmsg_len != CMSG_LEN(count * sizeof(int)))
        return false;
    std::memcpy(fds, CMSG_DATA(header), count * sizeof(int));
    request.format[sizeof request.format - 1] = '\0';
    return request.kind != Request::Picture || shownSize(request, nullptr);
}

void fail(Reply &reply, const QString &why)
{
    reply.status = Reply::Failed;
    const QByteArray text = why.toUtf8().left(sizeof reply.message - 1);
    std::memcpy(reply.message, text.constData(), size_t(text.size()));
    reply.message[text.size()] = '\0';
}

// The start of the memory file mapped for one picture, within the size the loader gave it.
class Mapping {
public:
    explicit Mapping(int memory) : m_memory(memory) {}
    ~Mapping() { unmap(); }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;

    uchar *map(qsizetype bytes)
    {
        unmap();
        struct stat file {};
        if (bytes <= 0 || fstat(m_memory, &file) != 0 || bytes > file.st_size)
            return nullptr;
        void *address = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, m_memory, 0);
        if (address == MAP_FAILED)
            return nullptr;
        m_address = static_cast<uchar *>(address);
        m_bytes = bytes;
        return m_address;
    }
    const uchar *address() const { return m_address; }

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
QImage canvasIn(Mapping &mapping, QSize size, QImage::Format format)
{
    if (format == QImage::Format_Invalid)
        return {};
    const qsizetype bytesPerLine = (qsizetype(size.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
    uchar *pixels = mapping.map(bytesPerLine * size.height());
    return pixels ? QImage(pixels, size.width(), size.height(), bytesPerLine, format) : QImage();
}

// The picture at the start of the memory file: already there when decoded in place, else copied.
void deliver(Reply &reply, const QImage &image, QSize natural, Mapping &mapping)
{
    const qsizetype bytes = image.sizeInBytes();
    if (image.constBits() != mapping.address()) {
        uchar *pixels = mapping.map(bytes);
        if (!pixels) {
            fail(reply, QStringLiteral("The picture does not fit in the memory given for it"));
            return;
        }
        std::memcpy(pixels, image.constBits(), size_t(bytes));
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

void decode(const Request &request, int fileDescriptor, int memory, Reply &reply)
{
    PictureLoadLimits limits;
    limits.maxPixels = request.maxPixels;
    limits.allocationLimitMB = request.allocationLimitMB;
    QFile file;
    // From the start: a helper asked before may have read some of the same open file.
    if (!file.open(fileDescriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fileDescriptor);
    if (!file.isOpen() || !file.seek(0)) {
        fail(reply, QStringLiteral("Cannot read the file"));
        return;
    }
    Mapping mapping(memory);
    ShownSize shown;
    shownSize(request, &shown);
    try {
        const LoadedPicture picture =
            decodeRaster(file, QByteArray(request.format), limits, shown, request.maxBytes,
                         request.ahead ? DecodeFor::Ahead : DecodeFor::Screen,
                         [&mapping](QSize size, QImage::Format format) { return canvasIn(mapping, size, format); });
        if (picture.isNull())
            reply.status = Reply::NotDecoded;
        else
            deliver(reply, picture.image, picture.natural, mapping);
    } catch (const VismoraError &e) {
        fail(reply, e.message());
    } catch (const std::bad_alloc &) {
        fail(reply, QStringLiteral("Not enough memory to decode the picture"));
    }
}

// The animation being read, frame after frame; Qt's reader composes each frame on the ones before.
struct Frames {
    QFile file;
    std::unique_ptr<QImageReader> reader;
};

void startFrames(Frames &frames, const Request &request, int fileDescriptor, Reply &reply)
{
    frames.reader.reset();
    frames.file.close();
    if (!frames.file.open(fileDescriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fileDescriptor);
    if (!frames.file.isOpen() || !frames.file.seek(0)) {
        fail(reply, QStringLiteral("Cannot read the file"));
        return;
    }
    frames.reader = std::make_unique<QImageReader>(&frames.file, QByteArray(request.format));
    frames.reader->setAutoDetectImageFormat(false);
    frames.reader->setAllocationLimit(request.allocationLimitMB);
    reply.status = Reply::NotDecoded;
}

void nextFrame(Frames &frames, const Request &request, int memory, Reply &reply)
{
    QImage frame = frames.reader ? frames.reader->read() : QImage();
    Mapping mapping(memory);
    if (frame.isNull() || qint64(frame.width()) * frame.height() > request.maxPixels)
        fail(reply, QStringLiteral("The animation's data ends early"));
    else
        deliver(reply, frame, frame.size(), mapping);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vismora-raster ADDRESS_SPACE_BYTES (started by the viewer)\n");
        return 1;
    }
    qInstallMessageHandler(&toStandardError);
    sandbox::limitMemory(std::strtoull(argv[1], nullptr, 10));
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
        if (request.kind == Request::Picture) {
            decode(request, fds[0], fds[1], *reply);
            ::close(fds[1]);
        } else if (request.kind == Request::StartFrames) {
            startFrames(frames, request, fds[0], *reply);
        } else {
            nextFrame(frames, request, fds[0], *reply);
            ::close(fds[0]);
        }
        // Through sendmsg, which the filter allows: plain send is a call of its own.
        iovec part{reply.get(), sizeof(Reply)};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (sendmsg(STDIN_FILENO, &message, MSG_NOSIGNAL) != ssize_t(sizeof(Reply)))
            return 0;
    }
}
