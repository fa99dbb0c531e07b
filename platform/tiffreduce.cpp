#include "platform/tiffreduce.h"
#include "platform/boxreduction.h"
#include "platform/tiffaccess.h"

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace {

// A band is this many bytes of RGBA words or, for strips or tiles of more rows, one row of them.
constexpr qint64 bandBytes = 4 << 20;
// A single strip or row of tiles larger than this is not read in bands: libtiff would decode it
// into memory whole for each band.
constexpr qint64 largestChunkBytes = 32 << 20;

struct RgbaReading {
    TIFFRGBAImage image{};
    bool begun = false;
    ~RgbaReading()
    {
        if (begun)
            TIFFRGBAImageEnd(&image);
    }
};

// The rows libtiff decodes at once: a strip or a row of tiles.
quint32 chunkRows(TIFF *tiff, quint32 height)
{
    quint32 rows = 0;
    if (TIFFIsTiled(tiff)) {
        if (!TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows))
            return 0;
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    }
    return std::min(rows, height);
}

// libtiff's words (red in the lowest byte) as premultiplied ARGB, in place.
void toArgb(quint32 *words, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 p = words[i];
        words[i] = (p & 0xff00ff00u) | (p & 0xffu) << 16 | (p >> 16 & 0xffu);
    }
}

} // namespace

QImage readTiffReduced(QIODevice &file, int factor, qint64 maxPictureBytes, QByteArray *iccProfile)
{
    TiffComplaints complaints;
    const TiffHandle tiff = openTiff(file, maxPictureBytes, complaints);
    if (!tiff || complaints.errors)
        return {};
    // What libtiff said while it read the directory, Qt's reader heard too, reading the same
    // directory; what it says about the pixels only a full decode would hear.
    const int warningsOfDirectory = complaints.warnings;

    quint32 width = 0, height = 0;
    quint16 sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)
        || width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu
        || qint64(width) * height > maxPictureBytes / 8)
        return {};
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    const quint32 rowsAtOnce = chunkRows(tiff.get(), height);
    if (sampleFormat == SAMPLEFORMAT_IEEEFP || rowsAtOnce == 0 || qint64(rowsAtOnce) * width * 4 > largestChunkBytes)
        return {};

    char why[1024];
    RgbaReading reading;
    if (!TIFFRGBAImageOK(tiff.get(), why) || !TIFFRGBAImageBegin(&reading.image, tiff.get(), 1, why))
        return {};
    reading.begun = true;
    // Asked for the file's own orientation, it leaves the rows in the order stored; the small
    // result is turned afterwards.
    reading.image.req_orientation = reading.image.orientation;

    // Whole strips or rows of tiles, so each is decoded once.
    const quint32 band =
        std::min<quint32>(height, rowsAtOnce * quint32(std::max<qint64>(1, bandBytes / (qint64(rowsAtOnce) * width * 4))));
    std::vector<quint32> raster(std::size_t(width) * band);
    BoxReduction reduction(QSize(int(width), int(height)), factor, reading.image.alpha != 0);
    if (!reduction.isValid())
        return {};
    for (quint32 row = 0; row < height; row += band) {
        const quint32 rows = std::min(band, height - row);
        reading.image.row_offset = int(row);
        if (!TIFFRGBAImageGet(&reading.image, raster.data(), width, rows) || complaints.errors
            || complaints.warnings != warningsOfDirectory)
            return {};
        toArgb(raster.data(), qsizetype(width) * rows);
        for (quint32 r = 0; r < rows; ++r)
            reduction.addRow(reinterpret_cast<const QRgb *>(raster.data() + std::size_t(width) * r));
    }
    quint32 profileBytes = 0;
    void *profile = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile)
        *iccProfile = QByteArray(static_cast<const char *>(profile), qsizetype(profileBytes));
    return tiffUpright(reduction.result(), reading.image.orientation);
}
