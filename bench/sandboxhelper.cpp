// sandboxbench-helper: a raster decoder process as the program could run one, for sandboxbench
// to time. The loader's own decode routine, the helpers' confinement, and the pixels written
// into a slot of a memory file the bench holds (layout in sandboxwire.h).
//
//   sandboxbench-helper cold FORMAT BOXW BOXH   picture on fd 0, memory file on fd 1; one picture
//   sandboxbench-helper warm                    socket on fd 0, memory file on fd 1; a request a
//                                               datagram, "ready" once confined
//   sandboxbench-helper noop                    starts, confines, exits
#include "bench/sandboxwire.h"
#include "platform/errors.h"
#include "platform/rasterdecode.h"
#include "platform/sandbox/confinement.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using sandboxwire::Header;

namespace {

std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Mapped for one picture and let go again: the address-space limit counts every mapping.
class Mapping {
public:
    Mapping(int fd, std::uint64_t offset, std::size_t length) : m_length(length)
    {
        m_address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
    }
    ~Mapping()
    {
        if (ok())
            munmap(m_address, m_length);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    bool ok() const { return m_address != MAP_FAILED; }
    uchar *bytes() const { return static_cast<uchar *>(m_address); }

private:
    void *m_address = MAP_FAILED;
    std::size_t m_length = 0;
};

void setMessage(Header &header, const QString &text)
{
    header.status = 2;
    std::snprintf(header.message, sizeof header.message, "%s", qPrintable(text));
}

// Where one picture goes: the header page, and the pixels on the pages after it. A slot the
// bench keeps is mapped once for good; any other is mapped for the one picture.
class Slot {
public:
    Slot(int memoryFile, std::uint64_t offset, std::uint64_t capacity, Mapping *kept)
        : m_memoryFile(memoryFile), m_offset(offset), m_capacity(capacity), m_kept(kept)
    {
    }
    uchar *header()
    {
        if (m_kept)
            return m_kept->bytes();
        if (!m_header)
            m_header.emplace(m_memoryFile, m_offset, sandboxwire::headerBytes);
        return m_header->ok() ? m_header->bytes() : nullptr;
    }
    uchar *pixels(std::uint64_t bytes)
    {
        if (bytes > m_capacity - sandboxwire::headerBytes)
            return nullptr;
        if (m_kept)
            return m_kept->bytes() + sandboxwire::headerBytes;
        m_pixels.reset();
        m_pixels.emplace(m_memoryFile, m_offset + sandboxwire::headerBytes, std::size_t(bytes));
        return m_pixels->ok() ? m_pixels->bytes() : nullptr;
    }

private:
    int m_memoryFile;
    std::uint64_t m_offset, m_capacity;
    Mapping *m_kept;
    std::optional<Mapping> m_header, m_pixels;
};

// For the bench's comparisons: SANDBOXBENCH_COPY=1 decodes into the helper's own memory and
// copies into the slot; SANDBOXBENCH_UNCONFINED=1 leaves the filter out.
bool decodeInPlace()
{
    return qEnvironmentVariableIsEmpty("SANDBOXBENCH_COPY");
}

void confine()
{
    if (qEnvironmentVariableIsEmpty("SANDBOXBENCH_UNCONFINED"))
        // It opens each picture by path, as the metafile helpers could without Landlock.
        sandbox::confine(sandbox::Rules::Metafile, sandbox::Landlock::Off);
}

// Decodes the picture on device into the slot: the pixels straight into it when the decoder
// accepts a picture made ready for it, copied there otherwise; the header last.
int decodeInto(QIODevice *device, const QByteArray &format, QSize box, Slot &slot, Header header)
{
    uchar *headerPage = slot.header();
    if (!headerPage)
        return 3;
    auto finish = [&] {
        header.writtenNs = nowNs();
        header.magic = sandboxwire::magic;
        std::memcpy(headerPage, &header, sizeof header);
        return header.status;
    };

    // The loader's own decode, offered the slot's pages to read into.
    uchar *ready = nullptr;
    const Canvas canvas = [&](QSize size, QImage::Format format) -> QImage {
        if (format == QImage::Format_Invalid || !decodeInPlace())
            return {};
        const qsizetype bytesPerLine = (qsizetype(size.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32 * 4;
        ready = slot.pixels(std::uint64_t(bytesPerLine) * std::uint64_t(size.height()));
        return ready ? QImage(ready, size.width(), size.height(), bytesPerLine, format) : QImage();
    };
    PictureLoadLimits limits;
    limits.maxPixels = sandboxwire::maxPixels;
    QImage image;
    try {
        const ShownSize shown = box.isValid() ? ShownSize::fittedInto(box) : ShownSize();
        const LoadedPicture picture = decodeRaster(*device, format, limits, shown, std::numeric_limits<qint64>::max(),
                                                   DecodeFor::Screen, canvas);
        image = picture.image;
        header.naturalWidth = picture.natural.width();
        header.naturalHeight = picture.natural.height();
    } catch (const PictureError &e) {
        setMessage(header, e.message());
        return finish();
    }
    header.decodedNs = nowNs();
    header.direct = ready && image.constBits() == ready;
    if (!header.direct) {
        image.detach();
        uchar *pixels = slot.pixels(std::uint64_t(image.sizeInBytes()));
        if (!pixels) {
            setMessage(header, QStringLiteral("no room in the slot"));
            return finish();
        }
        std::memcpy(pixels, image.constBits(), std::size_t(image.sizeInBytes()));
    }
    header.status = 0;
    header.width = image.width();
    header.height = image.height();
    header.bytesPerLine = int(image.bytesPerLine());
    header.format = image.format();
    header.colorCount = std::min(image.colorCount(), 256);
    for (int i = 0; i < header.colorCount; ++i)
        header.colors[i] = image.color(i);
    return finish();
}

// As the metafile helpers are held: the loader sets these for them from outside.
void limitSelf()
{
    const rlimit addressSpace{1024UL << 20, 1024UL << 20};
    setrlimit(RLIMIT_AS, &addressSpace);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

// Makes Qt find and load the decoder for format now rather than at the first picture.
void loadDecoder(const QByteArray &format)
{
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    QImageReader(&empty, format).canRead();
}

int cold(char *argv[])
{
    Header header{};
    header.startedNs = nowNs();
    limitSelf();
    const QByteArray format(argv[2]);
    const QSize box(std::atoi(argv[3]), std::atoi(argv[4]));
    QFile file;
    if (!file.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return 3;
    loadDecoder(format);
    header.pluginNs = nowNs();
    confine();
    header.confinedNs = nowNs();
    Slot slot(STDOUT_FILENO, 0, sandboxwire::slotBytes, nullptr);
    return decodeInto(&file, format, box, slot, header);
}

int warm()
{
    limitSelf();
    for (const char *format : {"bmp", "gif", "ico", "jpeg", "png", "tiff"})
        loadDecoder(format);
    confine();
    if (write(STDIN_FILENO, "ready", 5) != 5)
        return 3;
    std::map<std::uint64_t, std::unique_ptr<Mapping>> kept;
    for (;;) {
        char message[sizeof(sandboxwire::Request) + 4096];
        const ssize_t n = read(STDIN_FILENO, message, sizeof message - 1);
        if (n <= 0)
            return 0;
        if (size_t(n) <= sizeof(sandboxwire::Request))
            return 3;
        sandboxwire::Request request;
        std::memcpy(&request, message, sizeof request);
        message[n] = '\0';
        // Per request: when it arrived, so the bench sees the hand-over apart from the decode.
        Header header{};
        header.startedNs = header.pluginNs = header.confinedNs = nowNs();
        sandboxwire::Reply reply{};
        Mapping *keep = nullptr;
        if (request.keep) {
            std::unique_ptr<Mapping> &mapping = kept[request.offset];
            if (!mapping)
                mapping = std::make_unique<Mapping>(STDOUT_FILENO, request.offset, std::size_t(request.capacity));
            if (!mapping->ok())
                return 3;
            keep = mapping.get();
        }
        Slot slot(STDOUT_FILENO, request.offset, request.capacity, keep);
        // Opened by its bytes, as the loader opens it.
        const int fd = open(message + sizeof request, O_RDONLY | O_CLOEXEC);
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            setMessage(header, QStringLiteral("cannot open: %1").arg(qt_error_string(errno)));
            header.magic = sandboxwire::magic;
            if (uchar *page = slot.header())
                std::memcpy(page, &header, sizeof header);
            reply.status = 2;
        } else {
            request.format[sizeof request.format - 1] = '\0';
            reply.status = decodeInto(&file, QByteArray(request.format), QSize(request.boxWidth, request.boxHeight),
                                      slot, header);
        }
        if (write(STDIN_FILENO, &reply, sizeof reply) != sizeof reply)
            return 3;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "cold") == 0)
        return cold(argv);
    if (argc == 2 && std::strcmp(argv[1], "warm") == 0)
        return warm();
    if (argc == 2 && std::strcmp(argv[1], "noop") == 0) {
        limitSelf();
        confine();
        return 0;
    }
    std::fprintf(stderr, "usage: sandboxbench-helper cold FORMAT BOXW BOXH | warm | noop\n");
    return 1;
}
