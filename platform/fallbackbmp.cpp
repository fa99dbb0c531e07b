#include "platform/fallbackreaders.h"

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

} // namespace

FallbackRead readMaskedBmp(QIODevice &file, qint64 maxPixels)
{
    FallbackRead result;
    if (!file.seek(0))
        return result;
    // The file header, the largest information header and four masks behind a short one.
    const QByteArray head = file.read(14 + 124 + 16);
    const auto u16 = [&head](int at) { return qFromLittleEndian<quint16>(head.constData() + at); };
    const auto u32 = [&head](int at) { return qFromLittleEndian<quint32>(head.constData() + at); };
    const auto i32 = [&head](int at) { return qFromLittleEndian<qint32>(head.constData() + at); };
    if (head.size() < 14 + 40 || !head.startsWith("BM"))
        return result;
    const quint32 headerSize = u32(14);
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return result;
    const qint32 width = i32(18);
    const qint32 height = i32(22);
    const int bitsPerPixel = u16(28);
    const quint32 compression = u32(30);
    if (u16(26) != 1 || (bitsPerPixel != 16 && bitsPerPixel != 32))
        return result;
    if (compression != Rgb && compression != BitFields && compression != AlphaBitFields)
        return result;

    // Where the masks are: behind a 40-byte header (three, or four with BI_ALPHABITFIELDS), else
    // inside the header, the alpha mask from V3 on. Without masks the colours have fixed places.
    const int maskCount = compression == Rgb ? 0
        : headerSize == 40                   ? (compression == AlphaBitFields ? 4 : 3)
                                             : (headerSize >= 56 ? 4 : 3);
    const qint64 headerEnd = 14 + qint64(headerSize) + (headerSize == 40 ? 4 * maskCount : 0);
    if (head.size() < headerEnd)
        return result;
    std::array<quint32, 4> masks{}; // red, green, blue, alpha
    if (compression == Rgb) {
        masks = bitsPerPixel == 16 ? std::array<quint32, 4>{0x7c00, 0x03e0, 0x001f, 0}
                                   : std::array<quint32, 4>{0xff0000, 0x00ff00, 0x0000ff, 0};
    }
    for (int i = 0; i < maskCount; ++i)
        masks[size_t(i)] = u32(54 + 4 * i);

    // Masks that a valid file cannot have: split runs, bits beyond the pixel, overlaps, no colour.
    const quint64 pixelBits = bitsPerPixel == 32 ? 0xffffffffull : 0xffffull;
    quint32 taken = 0;
    for (quint32 mask : masks) {
        if (!contiguous(mask) || (mask & ~pixelBits) || (mask & taken))
            return result;
        taken |= mask;
    }
    if (!(masks[0] | masks[1] | masks[2]))
        return result;

    if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min())
        return result;
    const qint64 rows = qAbs(qint64(height));
    // Judged by what the header claims, before anything is allocated for it.
    if (qint64(width) * rows > maxPixels) {
        result.tooLarge = QSize(width, int(rows));
        return result;
    }
    const qint64 stride = (qint64(width) * bitsPerPixel + 31) / 32 * 4;
    const qint64 offset = u32(10);
    if (offset < headerEnd || offset + stride * rows > file.size())
        return result;

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    QImage image(width, int(rows), alpha.present() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull() || !file.seek(offset))
        return result;
    const bool bottomUp = height > 0;
    std::vector<uchar> row(size_t(stride), 0);
    for (qint64 i = 0; i < rows; ++i) {
        if (file.read(reinterpret_cast<char *>(row.data()), stride) != stride)
            return result;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(bottomUp ? rows - 1 - i : i)));
        for (qint32 x = 0; x < width; ++x) {
            const quint32 pixel = bitsPerPixel == 32 ? qFromLittleEndian<quint32>(row.data() + 4 * x)
                                                     : qFromLittleEndian<quint16>(row.data() + 2 * x);
            out[x] = qRgba(red(pixel), green(pixel), blue(pixel), alpha.present() ? alpha(pixel) : 255);
        }
    }
    result.image = image;
    return result;
}
