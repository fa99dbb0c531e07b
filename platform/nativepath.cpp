/*
 * Converts between the raw bytes of Linux paths and QString without losing bytes that are not
 * UTF-8, and opens and tests files by those exact bytes. decode() turns each invalid byte into a
 * lone low surrogate and encode() turns it back, so a decoded path always encodes to the bytes it
 * came from. The file functions pass paths through encode() before the system call, while
 * localFile() and currentFolder() bring outside bytes in through decode().
 */
#include "platform/nativepath.h"

#include <QFile>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Byte 0xE9, when invalid, becomes the unit 0xDCE9. Only bytes from 0x80 up are escaped, so the
// units lie in 0xDC80 to 0xDCFF, which valid text never holds unpaired.
constexpr char16_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at p (at most left bytes), or 0. Overlong forms, the
// surrogate range and anything beyond U+10FFFF are not valid.
int validSequence(const unsigned char *p, qsizetype left, char32_t &code)
{
    const unsigned char b = p[0];
    int length;
    char32_t least;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        least = 0x80;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        least = 0x800;
        code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        least = 0x10000;
        code = b & 0x07;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        if (!isContinuation(p[k]))
            return 0;
        code = code << 6 | (p[k] & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 AF, which yields 0x2F and lies below 0x800. decode()
    // then escapes the first byte alone and tries again at the next.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

namespace NativePath {

QString decode(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    QString out(n, Qt::Uninitialized); // never more units than bytes
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    char16_t *const start = d;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *d++ = b;
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = validSequence(p + i, n - i, code);
        if (length == 0) {
            *d++ = char16_t(kEscapeBase + b);
            ++i;
        } else if (code >= 0x10000) {
            *d++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *d++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += length;
        } else {
            *d++ = char16_t(code);
            i += length;
        }
    }
    out.truncate(d - start);
    return out;
}

QByteArray encode(QStringView path)
{
    QByteArray out;
    // Three bytes for each unit is the most needed: a surrogate pair takes four bytes for two
    // units.
    out.reserve(path.size() * 3);
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path[i].unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u < 0x800) {
            out.append(char(0xC0 | u >> 6));
            out.append(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path[i + 1].unicode())) {
            // Pairs are tested before escapes, because the low half of a real pair can fall into
            // the escape range and must not be written as a single byte.
            const char32_t code = QChar::surrogateToUcs4(u, path[i + 1].unicode());
            ++i;
            out.append(char(0xF0 | code >> 18));
            out.append(char(0x80 | ((code >> 12) & 0x3F)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
            out.append(char(0x80 | (code & 0x3F)));
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out.append(char(u - kEscapeBase));
        } else if (QChar::isSurrogate(u)) {
            // A lone surrogate outside the escape range stands for no byte and no character, so it
            // cannot be restored.
            out.append('?');
        } else {
            out.append(char(0xE0 | u >> 12));
            out.append(char(0x80 | ((u >> 6) & 0x3F)));
            out.append(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

bool isFile(const QString &path)
{
    // stat() follows symbolic links, so a link to a regular file counts as one.
    struct stat st {};
    return !path.isEmpty() && ::stat(encode(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const QString &path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The caller owns the returned descriptor; on failure it is -1 and errno holds the cause.
int openDescriptor(const QString &path)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do
        fd = ::open(encode(path).constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool openForReading(QFile &file, const QString &path)
{
    const int fd = openDescriptor(path);
    if (fd < 0)
        return false;
    // Once open, the QFile closes the descriptor itself; if it refuses, the descriptor is still
    // ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Saved because close() may overwrite errno, which callers can read after a failure.
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return false;
    }
    return true;
}

QString localFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return {};
    // The percent escapes are undone to bytes, not text, so "%E9" reaches decode() as the byte
    // 0xE9 and keeps its escape.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // No file name holds a NUL byte; the system would read the name only up to it.
    if (bytes.contains('\0'))
        return {};
    const QString path = decode(bytes);
    const QString host = url.host();
    if (host.isEmpty())
        return path;
    return QStringLiteral("//") + host + (path.startsWith(QLatin1Char('/')) || path.isEmpty() ? path : QLatin1Char('/') + path);
}

QString currentFolder()
{
    std::vector<char> buffer(PATH_MAX);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // ERANGE means that the buffer is too small, so it is doubled; another failure, such as a
        // deleted folder, gives an empty path.
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return decode(buffer.data());
}

} // namespace NativePath
