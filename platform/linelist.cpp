#include "platform/linelist.h"
#include "platform/errors.h"
#include "platform/nativepath.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five undefined bytes there map to
// the C1 controls of the same value, as the platform's own conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromCp1252(QByteArrayView bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *d++ = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

// Returns false when some character has no Windows-1252 byte.
bool toCp1252(QStringView text, QByteArray &out)
{
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        int found = -1;
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == u) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return false;
        out.append(char(0x80 + found));
    }
    return true;
}

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start).toString());
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start).toString());
    return lines;
}

} // namespace

namespace LineList {

QStringList decode(const QByteArray &bytes)
{
    // The mark is cut off here; a second one right after it is text and must stay, which the
    // decoders would otherwise drop as a mark of their own.
    constexpr auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    // A stored path may hold bytes that are no UTF-8 (a folder with an old Latin-1 name); they
    // come back as the escapes that the path decoder gives them, so the folder is found again.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return splitLines(NativePath::decode(QByteArrayView(bytes).sliced(3)));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE, flags);
        return splitLines(QString(d(QByteArrayView(bytes).sliced(2))));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE, flags);
        return splitLines(QString(d(QByteArrayView(bytes).sliced(2))));
    }
    return splitLines(fromCp1252(bytes));
}

QByteArray encode(const QStringList &lines)
{
    QByteArray out;
    bool fits = true;
    for (const QString &line : lines) {
        if (!toCp1252(line, out)) {
            fits = false;
            break;
        }
        out.append("\r\n");
    }
    // A first line that starts with what reads as a byte-order mark ("ï»¿", "ÿþ", "þÿ") would be
    // taken for one on reading; the marked form keeps it as written.
    const bool looksMarked = out.startsWith("\xEF\xBB\xBF") || out.startsWith("\xFF\xFE") || out.startsWith("\xFE\xFF");
    if (fits && !looksMarked)
        return out;
    // An escaped byte of a path is written as that byte, which the reader turns back into it.
    out = QByteArray("\xEF\xBB\xBF");
    for (const QString &line : lines) {
        out.append(NativePath::encode(line));
        out.append("\r\n");
    }
    return out;
}

QStringList read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FileOpenError(path, f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw FileOpenError(path, f.errorString());
    return decode(bytes);
}

void write(const QString &path, const QStringList &lines)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw FileCreateError(path, f.errorString());
    const QByteArray bytes = encode(lines);
    // The buffer is flushed and checked here: commit() does not notice a flush that stopped
    // part way (a full disk, a file size limit) and would put a cut file in place of the old.
    errno = 0;
    const bool written = f.write(bytes) == bytes.size() && f.flush();
    const int cause = errno; // Qt reports a stopped flush as "Unknown error"
    if (!written || !f.commit()) {
        const QString reason = !written && cause != 0 ? qt_error_string(cause) : f.errorString();
        f.cancelWriting();
        throw FileCreateError(path, reason);
    }
}

const QString &at(const QStringList &lines, qsizetype index)
{
    if (index < 0 || index >= lines.size())
        throw ListIndexError(index);
    return lines.at(index);
}

} // namespace LineList
