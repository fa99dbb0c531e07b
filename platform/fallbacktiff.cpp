#include "platform/fallbackreaders.h"

#include <QIODevice>
#include <QtNumeric>
#include <QTransform>

#include <tiffio.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

// libtiff reads through the device given to Qt's reader; nothing is written or mapped.
tmsize_t readDevice(thandle_t device, void *buffer, tmsize_t size)
{
    return tmsize_t(static_cast<QIODevice *>(device)->read(static_cast<char *>(buffer), qint64(size)));
}

tmsize_t writeNothing(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t seekDevice(thandle_t handle, toff_t offset, int whence)
{
    auto *device = static_cast<QIODevice *>(handle);
    qint64 to = qint64(offset);
    const qint64 from = whence == SEEK_CUR ? device->pos() : whence == SEEK_END ? device->size() : 0;
    if (qAddOverflow(to, from, &to) || to < 0 || !device->seek(to))
        return toff_t(-1);
    return toff_t(to);
}

int closeNothing(thandle_t)
{
    return 0;
}

toff_t deviceSize(thandle_t device)
{
    return toff_t(static_cast<QIODevice *>(device)->size());
}

int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

void unmapNothing(thandle_t, void *, toff_t) {}

// Any error libtiff reports ends the read as failed, even one it would go on past; warnings are
// of no interest, Qt's reader has said its word on the file already.
int noteError(TIFF *, void *failed, const char *, const char *, va_list)
{
    *static_cast<bool *>(failed) = true;
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The orientation tag turned into what Qt's TIFF reader does with it: mirror first, then turn.
QImage upright(const QImage &image, int orientation)
{
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return image.mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
        return image.mirrored(true, true);
    case ORIENTATION_BOTLEFT:
        return image.mirrored(false, true);
    case ORIENTATION_LEFTTOP: // the stored rows are the picture's columns
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case ORIENTATION_RIGHTTOP:
        return image.transformed(QTransform().rotate(90));
    case ORIENTATION_RIGHTBOT:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case ORIENTATION_LEFTBOT:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

QImage readRgba(TIFF *tiff, quint32 width, quint32 height, int orientation, const bool &failed)
{
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // The raster is width x height words with no gap between rows, which a 32-bit QImage is.
    auto *raster = reinterpret_cast<quint32 *>(image.bits());
    // It flips rows and columns towards the orientation asked for; asked for the file's own, it
    // leaves them in the order stored, which upright() then turns as Qt would.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster, orientation, 1) || failed)
        return {};
    // Each word holds red in its lowest byte, alpha (premultiplied) in its highest.
    const qsizetype count = qsizetype(width) * height;
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 p = raster[i];
        raster[i] = qRgba(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p), TIFFGetA(p));
    }
    // Without extra samples every alpha is 255, and a picture without alpha paints faster.
    if (extraCount == 0)
        image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

// Grey or RGB samples of any depth up to 16 bits, for the depths libtiff's RGBA reading refuses.
// Chunks (strips or tiles, per plane when planar) are decoded by libtiff and unpacked here.
QImage readSamples(TIFF *tiff, quint32 width, quint32 height, qint64 maxAllocation, const bool &failed)
{
    uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, format = 0, extraCount = 0;
    uint16_t *extra = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return {};
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int colours = grey ? 1 : 3;
    if ((!grey && photometric != PHOTOMETRIC_RGB) || format != SAMPLEFORMAT_UINT || bits < 1 || bits > 16
        || samples < colours || samples != colours + extraCount)
        return {};
    // The first extra sample is alpha when it says so; others are skipped.
    const bool alpha = extraCount > 0 && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    const bool premultiplied = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;

    const bool tiled = TIFFIsTiled(tiff);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    uint32_t chunkWidth = width, chunkHeight = 0;
    if (tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &chunkWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &chunkHeight))
            return {};
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &chunkHeight);
        chunkHeight = qMin(chunkHeight, height);
    }
    if (chunkWidth == 0 || chunkHeight == 0)
        return {};
    const int perPixel = separate ? 1 : samples;
    const qint64 rowBytes = (qint64(chunkWidth) * perPixel * bits + 7) / 8;
    if (rowBytes > maxAllocation)
        return {};
    const qint64 chunkBytes = rowBytes * chunkHeight;
    // The layout as libtiff itself reckons it, or a file this reading does not understand.
    if (chunkBytes > maxAllocation || chunkBytes != qint64(tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff)))
        return {};
    std::vector<uchar> chunk;
    chunk.resize(size_t(chunkBytes));

    QImage image(int(width), int(height), alpha ? (premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32)
                                                : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(alpha ? 0u : 0xff000000u);

    const quint32 max = (1u << bits) - 1;
    const auto sampleAt = [&](const uchar *row, qint64 index) -> quint32 {
        if (bits == 8)
            return row[index];
        if (bits == 16) // libtiff has put them in the machine's byte order
            return reinterpret_cast<const uint16_t *>(row)[index];
        // Other depths are one bit stream, the first sample in the highest bits.
        quint32 value = 0;
        qint64 bit = index * bits;
        for (int left = bits; left > 0;) {
            const int inByte = 8 - int(bit % 8);
            const int take = qMin(left, inByte);
            const quint32 part = (row[bit / 8] >> (inByte - take)) & ((1u << take) - 1);
            value = (value << take) | part;
            left -= take;
            bit += take;
        }
        return value;
    };
    // Where each sample goes in the ARGB word; -1 for a sample that is dropped.
    const auto placeOf = [&](int sample) {
        if (sample < colours)
            return grey ? 0 : 16 - 8 * sample; // grey is spread over all three below
        return sample == colours && alpha ? 24 : -1;
    };

    const uint16_t planes = separate ? samples : 1;
    const uint32_t across = (width + chunkWidth - 1) / chunkWidth;
    const uint32_t down = (height + chunkHeight - 1) / chunkHeight;
    for (uint16_t plane = 0; plane < planes; ++plane) {
        for (uint32_t cy = 0; cy < down; ++cy) {
            for (uint32_t cx = 0; cx < across; ++cx) {
                const uint32_t x0 = cx * chunkWidth, y0 = cy * chunkHeight;
                const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, plane),
                                                                 chunk.data(), tmsize_t(chunkBytes))
                                           : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, plane),
                                                                  chunk.data(), tmsize_t(chunkBytes));
                const uint32_t rowsHere = qMin(chunkHeight, height - y0);
                const uint32_t columnsHere = qMin(chunkWidth, width - x0);
                // A strip at the bottom may be shorter; a tile is always whole.
                if (got < 0 || failed || got < (tiled ? chunkBytes : rowBytes * rowsHere))
                    return {};
                for (uint32_t r = 0; r < rowsHere; ++r) {
                    const uchar *row = chunk.data() + rowBytes * r;
                    auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y0 + r))) + x0;
                    for (uint32_t c = 0; c < columnsHere; ++c) {
                        for (int s = 0; s < perPixel; ++s) {
                            const int sample = separate ? plane : s;
                            const int place = placeOf(sample);
                            if (place < 0)
                                continue;
                            quint32 value = sampleAt(row, qint64(c) * perPixel + s);
                            if (photometric == PHOTOMETRIC_MINISWHITE && sample == 0)
                                value = max - value;
                            const quint32 byte = (value * 255 + max / 2) / max;
                            if (grey && sample == 0)
                                out[c] = (out[c] & 0xff000000u) | byte << 16 | byte << 8 | byte;
                            else
                                out[c] = (out[c] & ~(0xffu << place)) | byte << place;
                        }
                    }
                }
            }
        }
    }
    if (premultiplied) {
        // Associated colour cannot exceed its alpha in a valid file; a stray one is held to it.
        for (uint32_t y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
            for (uint32_t x = 0; x < width; ++x) {
                const int a = qAlpha(line[x]);
                line[x] = qRgba(qMin(qRed(line[x]), a), qMin(qGreen(line[x]), a), qMin(qBlue(line[x]), a), a);
            }
        }
    }
    return image;
}

} // namespace

FallbackRead readTiffWithLibtiff(QIODevice &file, qint64 maxPixels, qint64 maxAllocationBytes)
{
    FallbackRead result;
    if (!file.seek(0))
        return result;
    bool failed = false;
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                                  TIFFOpenOptionsFree);
    if (!options)
        return result;
    // Keeps a crafted file from making libtiff reserve gigabytes for one strip or table.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(maxAllocationBytes));
    // Per handle, so that nothing is printed and a decode on another thread is not disturbed.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteError, &failed);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
    const TiffHandle tiff(TIFFClientOpenExt("picture", "rm", &file, readDevice, writeNothing, seekDevice, closeNothing,
                                            deviceSize, mapNothing, unmapNothing, options.get()));
    if (!tiff || failed)
        return result;

    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)
        || width == 0 || height == 0)
        return result;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    // Judged by what the file claims, before anything is allocated for it.
    if (qint64(width) * height > maxPixels || width > uint32_t(std::numeric_limits<int>::max())
        || height > uint32_t(std::numeric_limits<int>::max())) {
        result.tooLarge = QSize(int(qMin<quint32>(width, std::numeric_limits<int>::max())),
                                int(qMin<quint32>(height, std::numeric_limits<int>::max())));
        return result;
    }
    if (qint64(width) * height * 4 > maxAllocationBytes)
        return result;

    char why[1024];
    QImage stored;
    if (TIFFRGBAImageOK(tiff.get(), why))
        stored = readRgba(tiff.get(), width, height, orientation, failed);
    // Grey and RGB samples are unpacked here where the RGBA reading has no way for their depth, and
    // where it fails on a layout it does take: read without a memory map, as here, libtiff 4.5's
    // RGBA reading fails on uncompressed tiles of separate planes.
    if (stored.isNull()) {
        failed = false;
        stored = readSamples(tiff.get(), width, height, maxAllocationBytes, failed);
    }
    if (stored.isNull() || failed)
        return result;
    result.image = upright(stored, orientation);
    return result;
}
