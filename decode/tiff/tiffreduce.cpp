#include "decode/tiff/tiffreduce.h"
#include "decode/common/boxreduction.h"
#include "decode/tiff/tiffaccess.h"

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace {

// A band of the RGBA interface is this many bytes of RGBA words or, for strips or tiles of more
// rows, one row of them.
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

// The layouts read a row at a time, by what a row of samples holds; the RGBA interface reads all
// others. Its own judgement of the alpha sample decides, so that both read a file alike.
enum class Row { ByBands, Rgb, RgbAlpha, RgbUnassociatedAlpha, Grey, GreyInverted };

Row rowLayout(TIFF *tiff, const TIFFRGBAImage &image, quint32 width)
{
    quint16 photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    if (TIFFIsTiled(tiff) || !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || image.bitspersample != 8)
        return Row::ByBands;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // JPEG's colours are converted by the RGBA interface's settings of the decoder.
    if (planar != PLANARCONFIG_CONTIG || compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG
        || TIFFScanlineSize64(tiff) != quint64(width) * image.samplesperpixel)
        return Row::ByBands;
    if (photometric == PHOTOMETRIC_RGB && image.samplesperpixel == 3 && !image.alpha)
        return Row::Rgb;
    if (photometric == PHOTOMETRIC_RGB && image.samplesperpixel == 4 && image.alpha == EXTRASAMPLE_ASSOCALPHA)
        return Row::RgbAlpha;
    if (photometric == PHOTOMETRIC_RGB && image.samplesperpixel == 4 && image.alpha == EXTRASAMPLE_UNASSALPHA)
        return Row::RgbUnassociatedAlpha;
    if (image.samplesperpixel == 1 && !image.alpha && photometric == PHOTOMETRIC_MINISBLACK)
        return Row::Grey;
    if (image.samplesperpixel == 1 && !image.alpha && photometric == PHOTOMETRIC_MINISWHITE)
        return Row::GreyInverted;
    return Row::ByBands;
}

// A row of samples as premultiplied ARGB, as the RGBA interface would give it.
void rowToArgb(Row layout, const uchar *in, QRgb *out, quint32 width)
{
    for (quint32 x = 0; x < width; ++x) {
        switch (layout) {
        case Row::Rgb:
            out[x] = qRgb(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
            break;
        case Row::RgbAlpha:
            out[x] = qRgba(in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]);
            break;
        case Row::RgbUnassociatedAlpha:
            out[x] = qPremultiply(qRgba(in[4 * x], in[4 * x + 1], in[4 * x + 2], in[4 * x + 3]));
            break;
        case Row::Grey:
            out[x] = qRgb(in[x], in[x], in[x]);
            break;
        case Row::GreyInverted:
            out[x] = qRgb(255 - in[x], 255 - in[x], 255 - in[x]);
            break;
        case Row::ByBands:
            return;
        }
    }
}

// libtiff's RGBA words (red in the lowest byte) as premultiplied ARGB, in place.
void rgbaToArgb(quint32 *words, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 p = words[i];
        words[i] = (p & 0xff00ff00u) | (p & 0xffu) << 16 | (p >> 16 & 0xffu);
    }
}

// Reads every row into the reduction; false on any failure or complaint of libtiff's.
bool readByRows(TIFF *tiff, Row layout, quint32 width, quint32 height, const TiffComplaints &complaints,
                int warningsOfDirectory, BoxReduction &reduction)
{
    std::vector<uchar> samples(std::size_t(TIFFScanlineSize64(tiff)));
    std::vector<QRgb> row(width);
    for (quint32 y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, samples.data(), y, 0) < 0 || complaints.errors
            || complaints.warnings != warningsOfDirectory)
            return false;
        rowToArgb(layout, samples.data(), row.data(), width);
        reduction.addRow(row.data());
    }
    return true;
}

bool readByBands(TIFFRGBAImage &image, quint32 rowsAtOnce, const TiffComplaints &complaints,
                 int warningsOfDirectory, BoxReduction &reduction)
{
    const quint32 width = image.width, height = image.height;
    // Whole strips or rows of tiles, so each is decoded once.
    const quint32 band = std::min<quint32>(
        height, rowsAtOnce * quint32(std::max<qint64>(1, bandBytes / (qint64(rowsAtOnce) * width * 4))));
    std::vector<quint32> raster(std::size_t(width) * band);
    for (quint32 row = 0; row < height; row += band) {
        const quint32 rows = std::min(band, height - row);
        image.row_offset = int(row);
        if (!TIFFRGBAImageGet(&image, raster.data(), width, rows) || complaints.errors
            || complaints.warnings != warningsOfDirectory)
            return false;
        rgbaToArgb(raster.data(), qsizetype(width) * rows);
        for (quint32 r = 0; r < rows; ++r)
            reduction.addRow(reinterpret_cast<const QRgb *>(raster.data() + std::size_t(width) * r));
    }
    return true;
}

// The picture's size, where it is one read here: integer samples, and no larger than the full
// decode may allocate in maxPictureBytes; empty otherwise.
QSize readableSize(TIFF *tiff, qint64 maxPictureBytes)
{
    quint32 width = 0, height = 0;
    quint16 sampleFormat = SAMPLEFORMAT_UINT, bits = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    // Qt's reader and ours give up to 8 bits a channel 4 bytes a pixel, up to 16 bits 8, and
    // refuse a picture larger than they may allocate.
    const int bytesPerPixel = bits <= 8 ? 4 : bits <= 16 ? 8 : 16;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)
        || width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu
        || qint64(width) * height > maxPictureBytes / bytesPerPixel || sampleFormat == SAMPLEFORMAT_IEEEFP)
        return {};
    return QSize(int(width), int(height));
}

// The file's ICC profile, if it has one.
QByteArray iccProfileOf(TIFF *tiff)
{
    quint32 profileBytes = 0;
    void *profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile)
        return QByteArray(static_cast<const char *>(profile), qsizetype(profileBytes));
    return {};
}

} // namespace

QImage readTiffReduced(QIODevice &file, int factor, qint64 maxPictureBytes, QByteArray *iccProfile,
                       const PixelAllocator &allocate)
{
    TiffComplaints complaints;
    const TiffHandle tiff = openTiff(file, maxPictureBytes, complaints);
    if (!tiff || complaints.errors)
        return {};
    // What libtiff said while it read the directory, Qt's reader heard too, reading the same
    // directory; what it says about the pixels only a full decode would hear.
    const int warningsOfDirectory = complaints.warnings;

    const QSize natural = readableSize(tiff.get(), maxPictureBytes);
    if (natural.isEmpty())
        return {};
    const quint32 width = quint32(natural.width()), height = quint32(natural.height());
    const quint32 rowsAtOnce = chunkRows(tiff.get(), height);
    if (rowsAtOnce == 0)
        return {};

    char why[1024];
    RgbaReading reading;
    if (!TIFFRGBAImageOK(tiff.get(), why) || !TIFFRGBAImageBegin(&reading.image, tiff.get(), 1, why))
        return {};
    reading.begun = true;
    // Asked for the file's own orientation, it leaves the rows in the order stored; the small
    // result is turned afterwards.
    reading.image.req_orientation = reading.image.orientation;
    const Row layout = rowLayout(tiff.get(), reading.image, width);
    if (layout == Row::ByBands && qint64(rowsAtOnce) * width * 4 > largestChunkBytes)
        return {};

    const bool alpha = reading.image.alpha != 0;
    // A picture that is turned afterwards is made anew there.
    const bool turned =
        reading.image.orientation >= ORIENTATION_TOPRIGHT && reading.image.orientation <= ORIENTATION_LEFTBOT;
    BoxReduction reduction(natural, factor, alpha,
                           allocate && !turned
                               ? allocate(BoxReduction::reducedSize(natural, factor), BoxReduction::formatFor(alpha))
                               : QImage());
    if (!reduction.isValid())
        return {};
    const bool read = layout == Row::ByBands
                          ? readByBands(reading.image, rowsAtOnce, complaints, warningsOfDirectory, reduction)
                          : readByRows(tiff.get(), layout, width, height, complaints, warningsOfDirectory, reduction);
    if (!read)
        return {};
    *iccProfile = iccProfileOf(tiff.get());
    return tiffUpright(reduction.result(), reading.image.orientation);
}
