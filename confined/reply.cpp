#include "confined/reply.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HelperReply {

namespace {

// The largest frame list: a frame takes at least a few bytes of its file.
constexpr qint64 kMostFrames = 1'000'000;
constexpr qint64 kPage = 4096;

qint64 pagesOf(qint64 bytes)
{
    return (bytes + kPage - 1) / kPage * kPage;
}

// Whether the file holds no more than bytes (and a page's rounding): a helper may not make the
// viewer hold memory beyond its answer.
bool holdsNoMoreThan(int memory, qint64 bytes)
{
    struct stat file {};
    return fstat(memory, &file) == 0 && qint64(file.st_blocks) * 512 <= pagesOf(bytes) + kPage;
}

bool readAt(int memory, qint64 offset, char *into, qint64 bytes)
{
    qint64 done = 0;
    while (done < bytes) {
        const ssize_t n = pread(memory, into + done, size_t(bytes - done), off_t(offset + done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

struct Mapped {
    void *address;
    size_t length;
};

// The pixels of the sealed file, mapped read-only with their pages brought in by the kernel at
// once rather than by a fault for every few of them. The image is read-only: a change (colours
// converted in place) is made in a copy of its own.
QImage mapPixels(int memory, int width, int height, int bytesPerLine, QImage::Format format)
{
    const size_t bytes = size_t(bytesPerLine) * size_t(height);
    void *pixels = mmap(nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, memory, 0);
    if (pixels == MAP_FAILED)
        return {};
    return QImage(static_cast<const uchar *>(pixels), width, height, bytesPerLine, format,
                  [](void *info) {
                      auto *mapped = static_cast<Mapped *>(info);
                      munmap(mapped->address, mapped->length);
                      delete mapped;
                  },
                  new Mapped{pixels, bytes});
}

bool knownFormat(std::int32_t format)
{
    return format > QImage::Format_Invalid && format < QImage::NImageFormats;
}

} // namespace

qint64 answerRoom(const PictureLoadLimits &limits)
{
    return std::max(limits.allocationLimitBytes(), limits.maxPixels * 4) + kPage + maxIccProfileBytes;
}

int newAnswerFile(const PictureLoadLimits &limits)
{
    const int memory = memfd_create("vismora-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0)
        return -1;
    // It cannot be cut short under the viewer's mapping; sealed against writing once answered.
    if (ftruncate(memory, off_t(answerRoom(limits))) != 0 || fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        ::close(memory);
        return -1;
    }
    return memory;
}

bool seal(int memory)
{
    constexpr int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (fcntl(memory, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return false;
    const int seals = fcntl(memory, F_GET_SEALS);
    return seals >= 0 && (seals & wanted) == wanted;
}

std::optional<PictureAnswer> picture(const wire::Reply &reply, int memory, const PictureLoadLimits &limits)
{
    if (reply.status != wire::Reply::Decoded || reply.width <= 0 || reply.height <= 0 || !knownFormat(reply.format)
        || reply.colorCount < 0 || reply.colorCount > 256
        || (reply.colours != wire::Reply::AsFormat && reply.colours != wire::Reply::Inks))
        return std::nullopt;
    const auto format = QImage::Format(reply.format);
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (reply.colours == wire::Reply::Inks && depth != 32)
        return std::nullopt;
    const qint64 leastLine = (qint64(reply.width) * depth + 7) / 8;
    const qint64 pixelBytes = qint64(reply.bytesPerLine) * reply.height;
    // Reduced or not, the picture cannot be larger than its natural size, nor that than the limit.
    const qint64 naturalPixels = qint64(reply.naturalWidth) * reply.naturalHeight;
    if (reply.bytesPerLine < leastLine || reply.bytesPerLine % 4 != 0 || pixelBytes > answerRoom(limits) - maxIccProfileBytes
        || reply.naturalWidth < reply.width || reply.naturalHeight < reply.height || naturalPixels > limits.maxPixels)
        return std::nullopt;
    if (reply.profileBytes < 0 || reply.profileBytes > maxIccProfileBytes || reply.profileOffset < pixelBytes
        || reply.profileOffset > pixelBytes + kPage)
        return std::nullopt;
    const qint64 answerBytes = reply.profileOffset + reply.profileBytes;
    if (!holdsNoMoreThan(memory, answerBytes))
        return std::nullopt;
    PictureAnswer answer;
    answer.profile.resize(reply.profileBytes);
    if (!readAt(memory, reply.profileOffset, answer.profile.data(), reply.profileBytes))
        return std::nullopt;
    answer.picture.image = mapPixels(memory, reply.width, reply.height, reply.bytesPerLine, format);
    if (answer.picture.image.isNull())
        return std::nullopt;
    if (reply.colorCount > 0)
        answer.picture.image.setColorTable(QList<QRgb>(reply.colors, reply.colors + reply.colorCount));
    answer.picture.natural = QSize(reply.naturalWidth, reply.naturalHeight);
    answer.inks = reply.colours == wire::Reply::Inks;
    return answer;
}

std::optional<FrameList> frameList(const wire::Reply &reply, int memory)
{
    if (reply.status != wire::Reply::NotDecoded || reply.frameCount <= 0 || reply.frameCount > kMostFrames
        || reply.repeats < -1 || reply.repeats > 0xFFFF)
        return std::nullopt;
    const qint64 bytes = qint64(reply.frameCount) * qint64(sizeof(std::int32_t));
    if (!holdsNoMoreThan(memory, bytes))
        return std::nullopt;
    QByteArray stored(bytes, Qt::Uninitialized);
    if (!readAt(memory, 0, stored.data(), bytes))
        return std::nullopt;
    FrameList list;
    list.repeats = reply.repeats;
    for (int i = 0; i < reply.frameCount; ++i) {
        std::int32_t delay = 0;
        std::memcpy(&delay, stored.constData() + qsizetype(i) * qsizetype(sizeof delay), sizeof delay);
        if (delay < 0 || delay > 655'350) // a GIF's delay is 16 bits of hundredths
            return std::nullopt;
        list.delays.append(delay);
    }
    return list;
}

QString failure(const wire::Reply &reply)
{
    const char *end = static_cast<const char *>(std::memchr(reply.message, '\0', sizeof reply.message));
    const qsizetype length = end ? end - reply.message : qsizetype(sizeof reply.message);
    return printable(QByteArray(reply.message, length)).simplified();
}

QString printable(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u < 0xA0);
        const bool formatting = c.category() == QChar::Other_Format; // bidirectional overrides
        if (control || formatting)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace HelperReply
