#include "decode/bmp/fallbackbmp.h"

#include <QIODevice>
#include <QtEndian>

#include <array>
#include <bit>
#include <limits>
#include <vector>

namespace {

enum Compression : quint32 { Rgb = 0, BitFields = 3, AlphaBitFields = 6 };

// One colour's bits in a pixel and how they become 8 bits: the whole range of the mask maps to
// 0..255, so a 1-bit mask gives 0 or 255 and a 10-bit one is not cut to its low bits.
class Channel {
public:
    Channel() = default;
    explicit Channel(quint32 mask) : m_mask(mask)
    {
        if (!mask)
            return;
        m_shift = std::countr_zero(mask);
        m_max = mask >> m_shift;
        if (m_max <= 0xffff) {
            m_table.resize(m_max + 1);
            for (quint32 v = 0; v <= m_max; ++v)
                m_table[v] = scale(v);
        }
    }

    bool present() const { return m_mask != 0; }

    quint8 operator()(quint32 pixel) const
    {
        if (!m_mask)
            return 0;
        const quint32 v = (pixel & m_mask) >> m_shift;
        return m_table.empty() ? scale(v) : m_table[v];
    }

private:
    quint8 scale(quint32 v) const { return quint8((quint64(v) * 255 + m_max / 2) / m_max); }

    quint32 m_mask = 0;
    int m_shift = 0;
    quint32 m_max = 0;
    std::vector<quint8> m_table;
};

// A mask is one run of bits; a run of all 32 is one too.
bool contiguous(quint32 mask)
{
    if (!mask)
        return true;
    const quint64 run = quint64(mask >> std::countr_zero(mask)) + 1;
    return (run & (run - 1)) == 0;
}

// Header fields are little-endian whatever the machine; each is read only once the header is
// known to be long enough for it.
quint16 u16(const QByteArray &head, int at)
{
    return qFromLittleEndian<quint16>(head.constData() + at);
}

quint32 u32(const QByteArray &head, int at)
{
    return qFromLittleEndian<quint32>(head.constData() + at);
}

qint32 i32(const QByteArray &head, int at)
{
    return qFromLittleEndian<qint32>(head.constData() + at);
}

// What the headers say of the pixels.
struct BmpLayout {
    quint32 headerSize = 0;
    qint32 width = 0;
    qint32 height = 0; // negative when the rows are stored top down
    int bitsPerPixel = 0;
    quint32 compression = Rgb;
    qint64 headerEnd = 0; // behind the headers and any masks that follow them
    std::array<quint32, 4> masks{}; // red, green, blue, alpha
};

// 16 or 32 bits a pixel, plain or with bit masks, behind an information header that can carry
// them; false for every other kind.
bool readBmpHeader(const QByteArray &head, BmpLayout &layout)
{
    if (head.size() < 14 + 40 || !head.startsWith("BM"))
        return false;
    layout.headerSize = u32(head, 14);
    const quint32 size = layout.headerSize;
    if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124)
        return false;
    layout.width = i32(head, 18);
    layout.height = i32(head, 22);
    layout.bitsPerPixel = u16(head, 28);
    layout.compression = u32(head, 30);
    if (u16(head, 26) != 1 || (layout.bitsPerPixel != 16 && layout.bitsPerPixel != 32))
        return false;
    if (layout.compression != Rgb && layout.compression != BitFields && layout.compression != AlphaBitFields)
        return false;
    return true;
}

// Masks that a valid file cannot have: split runs, bits beyond the pixel, overlaps, no colour.
bool validMasks(const std::array<quint32, 4> &masks, int bitsPerPixel)
{
    const quint64 pixelBits = bitsPerPixel == 32 ? 0xffffffffull : 0xffffull;
    quint32 taken = 0;
    for (quint32 mask : masks) {
        if (!contiguous(mask) || (mask & ~pixelBits) || (mask & taken))
            return false;
        taken |= mask;
    }
    return (masks[0] | masks[1] | masks[2]) != 0;
}

// Where the masks are: behind a 40-byte header (three, or four with BI_ALPHABITFIELDS), else
// inside the header, the alpha mask from V3 on. Without masks the colours have fixed places.
bool readMasks(const QByteArray &head, BmpLayout &layout)
{
    const quint32 size = layout.headerSize;
    const int maskCount = layout.compression == Rgb ? 0
        : size == 40                                ? (layout.compression == AlphaBitFields ? 4 : 3)
                                                    : (size >= 56 ? 4 : 3);
    layout.headerEnd = 14 + qint64(size) + (size == 40 ? 4 * maskCount : 0);
    if (head.size() < layout.headerEnd)
        return false;
    if (layout.compression == Rgb) {
        layout.masks = layout.bitsPerPixel == 16 ? std::array<quint32, 4>{0x7c00, 0x03e0, 0x001f, 0}
                                                 : std::array<quint32, 4>{0xff0000, 0x00ff00, 0x0000ff, 0};
    }
    for (int i = 0; i < maskCount; ++i)
        layout.masks[size_t(i)] = u32(head, 54 + 4 * i);
    return validMasks(layout.masks, layout.bitsPerPixel);
}

// A pixel's four channels as one colour, opaque when there is no alpha mask.
struct Channels {
    explicit Channels(const std::array<quint32, 4> &masks)
        : red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3])
    {
    }

    QRgb operator()(quint32 pixel) const
    {
        return qRgba(red(pixel), green(pixel), blue(pixel), alpha.present() ? alpha(pixel) : 255);
    }

    Channel red, green, blue, alpha;
};

// One stored row of 16- or 32-bit little-endian pixels as colours.
void convertRow(const uchar *row, const BmpLayout &layout, const Channels &channels, QRgb *out)
{
    for (qint32 x = 0; x < layout.width; ++x) {
        const quint32 pixel = layout.bitsPerPixel == 32 ? qFromLittleEndian<quint32>(row + 4 * x)
                                                        : qFromLittleEndian<quint16>(row + 2 * x);
        out[x] = channels(pixel);
    }
}

// The rows, each padded to whole words, stored bottom up unless the height is negative.
bool readRows(QIODevice &file, const BmpLayout &layout, qint64 stride, const Channels &channels, QImage &image)
{
    const qint64 rows = image.height();
    const bool bottomUp = layout.height > 0;
    std::vector<uchar> row(size_t(stride), 0);
    for (qint64 i = 0; i < rows; ++i) {
        if (file.read(reinterpret_cast<char *>(row.data()), stride) != stride)
            return false;
        convertRow(row.data(), layout, channels,
                   reinterpret_cast<QRgb *>(image.scanLine(int(bottomUp ? rows - 1 - i : i))));
    }
    return true;
}

} // namespace

FallbackRead readMaskedBmp(QIODevice &file, qint64 maxPixels)
{
    FallbackRead result;
    if (!file.seek(0))
        return result;
    // The file header, the largest information header and four masks behind a short one.
    const QByteArray head = file.read(14 + 124 + 16);
    BmpLayout layout;
    if (!readBmpHeader(head, layout) || !readMasks(head, layout))
        return result;

    if (layout.width <= 0 || layout.height == 0 || layout.height == std::numeric_limits<qint32>::min())
        return result;
    const qint64 rows = qAbs(qint64(layout.height));
    // Judged by what the header claims, before anything is allocated for it.
    if (qint64(layout.width) * rows > maxPixels) {
        result.tooLarge = QSize(layout.width, int(rows));
        return result;
    }
    const qint64 stride = (qint64(layout.width) * layout.bitsPerPixel + 31) / 32 * 4;
    const qint64 offset = u32(head, 10);
    if (offset < layout.headerEnd || offset + stride * rows > file.size())
        return result;

    const Channels channels(layout.masks);
    QImage image(layout.width, int(rows), channels.alpha.present() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull() || !file.seek(offset) || !readRows(file, layout, stride, channels, image))
        return result;
    result.image = image;
    return result;
}
