/*
 * Finds the ICC profile in a JPEG, PNG, TIFF, BMP or ICO file by walking its headers, without
 * decoding pixels. read() picks the walker by decoder name, and the walkers fetch their bytes
 * through bytesAt(), which gives the exact length asked for or nothing, so a truncated field shows
 * up as an empty array. JPEG parts are gathered and joined, PNG data is inflated, and an icon's
 * matching entry is handed to the PNG walker. The device is left wherever the last read ended, so
 * a caller must seek before reading on.
 */
#include "decode/embeddedprofile.h"
#include "picture/picturekinds.h"

#include <QIODevice>
#include <QMap>

#include <limits>
#include <zlib.h>

namespace EmbeddedProfile {

namespace {

// Exactly length bytes at pos, or nothing; never more than a profile's worth.
QByteArray bytesAt(QIODevice &file, qint64 pos, qint64 length)
{
    // Checked before the read, so that a damaged length field cannot ask for a huge buffer.
    if (pos < 0 || length <= 0 || length > maxIccProfileBytes + 64)
        return {};
    // A sequential device has no useful size; there a short read is caught by the length check at
    // the end.
    if (!file.isSequential() && pos + length > file.size())
        return {};
    if (!file.seek(pos))
        return {};
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

quint32 bigEndian32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | u[3];
}

quint16 bigEndian16(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint16(u[0] << 8 | u[1]);
}

quint32 littleEndian32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return quint32(u[3]) << 24 | quint32(u[2]) << 16 | quint32(u[1]) << 8 | u[0];
}

// TIFF numbers in the byte order the file's header names.
struct TiffOrder {
    bool little = true;
    // Builds the number from its lowest byte up. For the big-endian bytes 00 2A, i = 0 takes the
    // second byte and i = 1 the first, which gives 42.
    quint64 get(const char *p, int size) const
    {
        const auto *u = reinterpret_cast<const uchar *>(p);
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v |= quint64(u[little ? i : size - 1 - i]) << (8 * i);
        return v;
    }
};

QByteArray inflateProfile(const QByteArray &packed)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    int status = Z_OK;
    char buffer[16384];
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        // Input used up with room left in the buffer means the stream was cut short, and another
        // call would add nothing. A full buffer may have more output waiting, so the loop goes on.
        if (out.size() > maxIccProfileBytes || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0))
            break;
    }
    inflateEnd(&z);
    // Output without the end of the stream is only part of a profile and is thrown away.
    return status == Z_STREAM_END ? out : QByteArray();
}

} // namespace

// The parts of an APP2 ICC profile as they come, in any order; the profile only when every part
// came once and they are not too large together.
class ProfileParts {
public:
    void add(QIODevice &file, qint64 payload, int payloadLength)
    {
        const QByteArray tag = bytesAt(file, payload, 14);
        if (!tag.startsWith(QByteArrayLiteral("ICC_PROFILE\0")))
            return;
        // The tag takes 12 bytes with its closing zero; the part's number, counted from 1, and the
        // number of parts follow.
        const int sequence = uchar(tag[12]);
        const int count = uchar(tag[13]);
        // Once set, this stays set: part 2 of 3 followed by part 1 of 4 spoils the whole profile.
        // The first part has no count to agree with, hence the -1.
        m_broken |= sequence == 0 || sequence > count || m_parts.contains(sequence) || (m_count >= 0 && m_count != count);
        m_count = count;
        m_bytes += payloadLength - 14;
        // A part that could not be read goes in empty, which joined() takes as a reason to give
        // nothing.
        if (!m_broken && m_bytes <= maxIccProfileBytes)
            m_parts.insert(sequence, bytesAt(file, payload + 14, payloadLength - 14));
    }

    QByteArray joined() const
    {
        // The keys are distinct and lie between 1 and the count, so an equal number of parts means
        // that none is missing.
        if (m_broken || m_count <= 0 || m_parts.size() != m_count || m_bytes > maxIccProfileBytes)
            return {};
        QByteArray icc;
        // QMap walks its keys in ascending order, so parts that came as 2, 1 are joined as 1, 2.
        for (const QByteArray &part : m_parts) {
            if (part.isEmpty())
                return {};
            icc += part;
        }
        return icc;
    }

private:
    QMap<int, QByteArray> m_parts;
    int m_count = -1;
    bool m_broken = false;
    qint64 m_bytes = 0;
};

// What one marker segment says of the picture: its profile parts, the Adobe marker, the first
// frame header's number of components.
void readSegment(QIODevice &file, uchar marker, qint64 payload, int payloadLength, JpegHeader &header,
                 ProfileParts &parts)
{
    if (marker == 0xE2 && payloadLength > 14) {
        parts.add(file, payload, payloadLength);
    } else if (marker == 0xEE && payloadLength >= 12) {
        header.adobe |= bytesAt(file, payload, 5) == QByteArrayLiteral("Adobe");
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC
               && !header.valid && payloadLength >= 6) {
        // Precision, height and width take the first five bytes, the number of components the
        // sixth. C4, C8 and CC lie in the same range of markers but are not frame headers.
        const QByteArray frame = bytesAt(file, payload, 6);
        if (frame.size() == 6) {
            header.components = uchar(frame[5]);
            header.valid = true;
        }
    }
}

JpegHeader readJpeg(QIODevice &file)
{
    JpegHeader header;
    if (bytesAt(file, 0, 2) != QByteArrayLiteral("\xFF\xD8"))
        return header;
    ProfileParts parts;
    qint64 pos = 2;
    // Fill bytes count towards this limit too, so a long run of FF ends the walk.
    for (int markers = 0; markers < 4096; ++markers) {
        const QByteArray head = bytesAt(file, pos, 2);
        if (head.size() != 2 || uchar(head[0]) != 0xFF)
            break;
        const uchar marker = uchar(head[1]);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // the end, or the scan: no more header
            break;
        const QByteArray lengthBytes = bytesAt(file, pos + 2, 2);
        if (lengthBytes.size() != 2)
            break;
        const int length = bigEndian16(lengthBytes.constData());
        // The length includes its own two bytes; anything less would make the payload length
        // negative.
        if (length < 2)
            break;
        readSegment(file, marker, pos + 4, length - 2, header, parts);
        // A segment at 2 with length 16 has its 14 bytes of payload at 6 and the next marker at
        // 20.
        pos += 2 + length;
    }
    // Also reached when the walk broke off early: a missing part empties the profile, while the
    // components and the Adobe flag found so far are kept.
    header.icc = parts.joined();
    return header;
}

QByteArray readPng(QIODevice &file, qint64 offset)
{
    if (bytesAt(file, offset, 8) != QByteArrayLiteral("\x89PNG\r\n\x1A\n"))
        return {};
    qint64 pos = offset + 8;
    for (int chunks = 0; chunks < 10000; ++chunks) {
        const QByteArray head = bytesAt(file, pos, 8);
        if (head.size() != 8)
            return {};
        const quint32 length = bigEndian32(head.constData());
        const QByteArray type = head.mid(4);
        // The profile has to come before the image data, so there is no point in walking further.
        if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFF)
            return {};
        if (type == "iCCP") {
            // A chunk too long for bytesAt() comes back empty, has no name end and is refused
            // below.
            const QByteArray data = bytesAt(file, pos + 8, length);
            const qsizetype nameEnd = data.indexOf('\0');
            // A name of 1 to 79 characters, then compression method 0 (deflate).
            if (nameEnd < 1 || nameEnd > 79 || data.size() < nameEnd + 2 || data[nameEnd + 1] != 0)
                return {};
            return inflateProfile(data.mid(nameEnd + 2));
        }
        // Length, type and checksum add 12 bytes to the data: an IHDR at 8 with 13 bytes of data
        // puts the next chunk at 33.
        pos += 12 + qint64(length);
    }
    return {};
}

QByteArray readTiff(QIODevice &file)
{
    const QByteArray head = bytesAt(file, 0, 16);
    if (head.size() < 8)
        return {};
    TiffOrder order;
    if (head.startsWith("II"))
        order.little = true;
    else if (head.startsWith("MM"))
        order.little = false;
    else
        return {};
    const quint64 magic = order.get(head.constData() + 2, 2);
    const bool big = magic == 43;
    if (magic != 42 && !(big && head.size() == 16))
        return {};
    // BigTIFF (magic 43) widens the counts and offsets. An entry is a tag and a type of two bytes
    // each, then a count and a value: 4 + 2 * 4 = 12 bytes, or 4 + 2 * 8 = 20.
    const int countSize = big ? 8 : 2;
    const int entrySize = big ? 20 : 12;
    const int valueSize = big ? 8 : 4;
    const quint64 directory = big ? order.get(head.constData() + 8, 8) : order.get(head.constData() + 4, 4);
    // Leaves room to add lengths to the offset without overflowing qint64.
    if (directory > quint64(std::numeric_limits<qint64>::max() / 2))
        return {};
    const QByteArray countBytes = bytesAt(file, qint64(directory), countSize);
    if (countBytes.size() != countSize)
        return {};
    const quint64 count = order.get(countBytes.constData(), countSize);
    // Keeps the directory read below to 81,920 bytes at most.
    if (count == 0 || count > 4096)
        return {};
    const QByteArray entries = bytesAt(file, qint64(directory) + countSize, qint64(count) * entrySize);
    for (quint64 i = 0; i < count && entries.size(); ++i) {
        const char *entry = entries.constData() + i * entrySize;
        if (order.get(entry, 2) != 34675)
            continue;
        const quint64 type = order.get(entry + 2, 2);
        const quint64 length = order.get(entry + 4, valueSize);
        // Both types accepted have one-byte elements, so the count is the length in bytes.
        if ((type != 7 && type != 1) || length == 0 || length > quint64(maxIccProfileBytes))
            return {};
        // A value that fits the field is stored there in place of its offset. The bytes are
        // copied, as entries goes away on return.
        if (length <= quint64(valueSize))
            return QByteArray(entry + 4 + valueSize, qsizetype(length));
        const quint64 at = order.get(entry + 4 + valueSize, valueSize);
        if (at > quint64(std::numeric_limits<qint64>::max() / 2))
            return {};
        return bytesAt(file, qint64(at), qint64(length));
    }
    return {};
}

QByteArray readBmp(QIODevice &file)
{
    // The 14-byte file header and the first field of the next header, which holds that header's
    // own size.
    const QByteArray head = bytesAt(file, 0, 18);
    if (head.size() != 18 || !head.startsWith("BM"))
        return {};
    if (littleEndian32(head.constData() + 14) < 124)
        return {};
    const QByteArray info = bytesAt(file, 14, 124);
    if (info.size() != 124)
        return {};
    constexpr quint32 embedded = 0x4D424544; // 'MBED'
    if (littleEndian32(info.constData() + 56) != embedded)
        return {};
    // Counted from the start of the header, not of the file.
    const quint32 offset = littleEndian32(info.constData() + 112);
    const quint32 size = littleEndian32(info.constData() + 116);
    // An offset of 124, right behind the header, is byte 138 of the file. The sum is made in 64
    // bits so that a large offset cannot wrap.
    return bytesAt(file, 14 + qint64(offset), qint64(size));
}

QByteArray readIco(QIODevice &file, QSize entrySize)
{
    const QByteArray head = bytesAt(file, 0, 6);
    if (head.size() != 6 || head[0] != 0 || head[1] != 0)
        return {};
    const int count = uchar(head[4]) | uchar(head[5]) << 8;
    const QByteArray directory = bytesAt(file, 6, qint64(count) * 16);
    for (int i = 0; i < count && directory.size(); ++i) {
        const quint32 offset = littleEndian32(directory.constData() + i * 16 + 12);
        // Enough for the signature, the IHDR length and type, and the width and height at 16 and
        // 20. The size is taken from here because the directory has one byte per side, too few for
        // 256.
        const QByteArray start = bytesAt(file, offset, 24);
        if (start.size() != 24 || !start.startsWith("\x89PNG\r\n\x1A\n") || start.mid(12, 4) != "IHDR")
            continue;
        if (int(bigEndian32(start.constData() + 16)) == entrySize.width()
            && int(bigEndian32(start.constData() + 20)) == entrySize.height())
            return readPng(file, offset);
    }
    return {};
}

// Only icons need decodedSize, to tell their entries apart. For a JPEG just the profile is
// returned; the components and the Adobe flag take a call to readJpeg().
QByteArray read(QIODevice &file, const QByteArray &format, QSize decodedSize)
{
    if (format == Decoder::jpeg)
        return readJpeg(file).icc;
    if (format == Decoder::png)
        return readPng(file);
    if (format == Decoder::tiff)
        return readTiff(file);
    if (format == Decoder::bmp)
        return readBmp(file);
    if (format == Decoder::ico)
        return readIco(file, decodedSize);
    return {};
}

} // namespace EmbeddedProfile
