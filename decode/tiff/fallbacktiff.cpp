#include "decode/tiff/fallbacktiff.h"
#include "decode/tiff/tiffaccess.h"

#include <QIODevice>

#include <limits>
#include <vector>

namespace {

// Any error libtiff reports ends the read as failed, even one it would go on past; warnings are
// of no interest, Qt's reader has said its word on the file already.
QImage readRgba(TIFF *tiff, quint32 width, quint32 height, int orientation, const TiffComplaints &complaints)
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
    // leaves them in the order stored, which tiffUpright() then turns as Qt would.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster, orientation, 1) || complaints.errors)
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

// What the sample reading needs to know of a file: the kind and depth of its samples, and the
// strips or tiles libtiff hands them over in.
struct SampleLayout {
    uint16_t photometric = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    quint32 max = 0; // the largest sample value at this depth
    int colours = 0;
    bool grey = false;
    bool alpha = false;
    bool premultiplied = false;
    bool separate = false; // each sample in a plane of its own
    bool tiled = false;
    uint32_t chunkWidth = 0;
    uint32_t chunkHeight = 0;
    int perPixel = 0; // samples side by side in one chunk
    qint64 rowBytes = 0;
    qint64 chunkBytes = 0;
};

// Grey or RGB unsigned samples up to 16 bits deep; false for every other kind.
bool readSampleFormat(TIFF *tiff, SampleLayout &layout)
{
    uint16_t planar = 0, format = 0, extraCount = 0;
    uint16_t *extra = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    layout.grey = layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE;
    layout.colours = layout.grey ? 1 : 3;
    if ((!layout.grey && layout.photometric != PHOTOMETRIC_RGB) || format != SAMPLEFORMAT_UINT || layout.bits < 1
        || layout.bits > 16 || layout.samples < layout.colours || layout.samples != layout.colours + extraCount)
        return false;
    // The first extra sample is alpha when it says so; others are skipped.
    layout.alpha = extraCount > 0 && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    layout.premultiplied = layout.alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    layout.separate = planar == PLANARCONFIG_SEPARATE;
    layout.max = (1u << layout.bits) - 1;
    return true;
}

// The size of one strip or tile, each bounded before anything is allocated for it; false for a
// layout that is missing, too large or not what libtiff reckons.
bool readChunkLayout(TIFF *tiff, quint32 width, quint32 height, qint64 maxAllocation, SampleLayout &layout)
{
    layout.tiled = TIFFIsTiled(tiff);
    layout.chunkWidth = width;
    if (layout.tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.chunkWidth)
            || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.chunkHeight))
            return false;
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.chunkHeight);
        layout.chunkHeight = qMin(layout.chunkHeight, height);
    }
    if (layout.chunkWidth == 0 || layout.chunkHeight == 0)
        return false;
    layout.perPixel = layout.separate ? 1 : layout.samples;
    layout.rowBytes = (qint64(layout.chunkWidth) * layout.perPixel * layout.bits + 7) / 8;
    if (layout.rowBytes > maxAllocation)
        return false;
    layout.chunkBytes = layout.rowBytes * layout.chunkHeight;
    // The layout as libtiff itself reckons it, or a file this reading does not understand.
    if (layout.chunkBytes > maxAllocation
        || layout.chunkBytes != qint64(layout.tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff)))
        return false;
    return true;
}

// The sample at index in a row of samples bits deep.
quint32 sampleAt(const uchar *row, qint64 index, int bits)
{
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
}

// Where a sample goes in the ARGB word; -1 for a sample that is dropped.
int placeOf(const SampleLayout &layout, int sample)
{
    if (sample < layout.colours)
        return layout.grey ? 0 : 16 - 8 * sample; // grey is spread over all three in setSample()
    return sample == layout.colours && layout.alpha ? 24 : -1;
}

// One sample scaled to 8 bits and set into its place in the pixel, the rest of the pixel kept.
void setSample(QRgb &pixel, const SampleLayout &layout, int sample, int place, quint32 value)
{
    if (layout.photometric == PHOTOMETRIC_MINISWHITE && sample == 0)
        value = layout.max - value;
    const quint32 byte = (value * 255 + layout.max / 2) / layout.max;
    if (layout.grey && sample == 0)
        pixel = (pixel & 0xff000000u) | byte << 16 | byte << 8 | byte;
    else
        pixel = (pixel & ~(0xffu << place)) | byte << place;
}

// One decoded chunk put into the picture at its place; in a separate plane it holds one sample
// of each pixel, else all of them.
void unpackChunk(const SampleLayout &layout, const uchar *chunk, uint16_t plane, const QRect &place, QImage &image)
{
    for (uint32_t r = 0; r < uint32_t(place.height()); ++r) {
        const uchar *row = chunk + layout.rowBytes * r;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(place.y() + int(r))) + place.x();
        for (uint32_t c = 0; c < uint32_t(place.width()); ++c) {
            for (int s = 0; s < layout.perPixel; ++s) {
                const int sample = layout.separate ? plane : s;
                const int to = placeOf(layout, sample);
                if (to >= 0)
                    setSample(out[c], layout, sample, to, sampleAt(row, qint64(c) * layout.perPixel + s, layout.bits));
            }
        }
    }
}

// One strip or tile decoded by libtiff into chunk: the bytes it gave, or -1.
tmsize_t readChunk(TIFF *tiff, const SampleLayout &layout, uint32_t x0, uint32_t y0, uint16_t plane,
                   std::vector<uchar> &chunk)
{
    if (layout.tiled)
        return TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, plane), chunk.data(),
                                   tmsize_t(layout.chunkBytes));
    return TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, plane), chunk.data(), tmsize_t(layout.chunkBytes));
}

// Every chunk of every plane read into the picture; false as soon as one fails or comes short.
bool readChunks(TIFF *tiff, const SampleLayout &layout, std::vector<uchar> &chunk, QImage &image,
                const TiffComplaints &complaints)
{
    const auto width = uint32_t(image.width()), height = uint32_t(image.height());
    const uint16_t planes = layout.separate ? layout.samples : 1;
    // In 64 bits: a chunk as wide as the 32-bit range would otherwise count as none.
    const uint32_t across = uint32_t((quint64(width) + layout.chunkWidth - 1) / layout.chunkWidth);
    const uint32_t down = uint32_t((quint64(height) + layout.chunkHeight - 1) / layout.chunkHeight);
    for (uint16_t plane = 0; plane < planes; ++plane) {
        for (uint32_t cy = 0; cy < down; ++cy) {
            for (uint32_t cx = 0; cx < across; ++cx) {
                const uint32_t x0 = cx * layout.chunkWidth, y0 = cy * layout.chunkHeight;
                const tmsize_t got = readChunk(tiff, layout, x0, y0, plane, chunk);
                const uint32_t rowsHere = qMin(layout.chunkHeight, height - y0);
                const uint32_t columnsHere = qMin(layout.chunkWidth, width - x0);
                // A strip at the bottom may be shorter; a tile is always whole.
                if (got < 0 || complaints.errors || got < (layout.tiled ? layout.chunkBytes : layout.rowBytes * rowsHere))
                    return false;
                unpackChunk(layout, chunk.data(), plane, QRect(int(x0), int(y0), int(columnsHere), int(rowsHere)),
                            image);
            }
        }
    }
    return true;
}

// Associated colour cannot exceed its alpha in a valid file; a stray one is held to it.
void holdColourToAlpha(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            line[x] = qRgba(qMin(qRed(line[x]), a), qMin(qGreen(line[x]), a), qMin(qBlue(line[x]), a), a);
        }
    }
}

// Grey or RGB samples of any depth up to 16 bits, for the depths libtiff's RGBA reading refuses.
// Chunks (strips or tiles, per plane when planar) are decoded by libtiff and unpacked here.
QImage readSamples(TIFF *tiff, quint32 width, quint32 height, qint64 maxAllocation, const TiffComplaints &complaints)
{
    SampleLayout layout;
    if (!readSampleFormat(tiff, layout) || !readChunkLayout(tiff, width, height, maxAllocation, layout))
        return {};
    std::vector<uchar> chunk;
    chunk.resize(size_t(layout.chunkBytes));

    QImage::Format format = QImage::Format_RGB32;
    if (layout.alpha)
        format = layout.premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    QImage image(int(width), int(height), format);
    if (image.isNull())
        return {};
    image.fill(layout.alpha ? 0u : 0xff000000u);
    if (!readChunks(tiff, layout, chunk, image, complaints))
        return {};
    if (layout.premultiplied)
        holdColourToAlpha(image);
    return image;
}

} // namespace

FallbackRead readTiffWithLibtiff(QIODevice &file, qint64 maxPixels, qint64 maxAllocationBytes)
{
    FallbackRead result;
    if (!file.seek(0))
        return result;
    TiffComplaints complaints;
    const TiffHandle tiff = openTiff(file, maxAllocationBytes, complaints);
    if (!tiff || complaints.errors)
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
        stored = readRgba(tiff.get(), width, height, orientation, complaints);
    // Grey and RGB samples are unpacked here where the RGBA reading has no way for their depth, and
    // where it fails on a layout it does take: read without a memory map, as here, libtiff 4.5's
    // RGBA reading fails on uncompressed tiles of separate planes.
    if (stored.isNull()) {
        complaints.errors = 0;
        stored = readSamples(tiff.get(), width, height, maxAllocationBytes, complaints);
    }
    if (stored.isNull() || complaints.errors)
        return result;
    result.image = tiffUpright(stored, orientation);
    return result;
}

bool tiffMisreadByQt(QIODevice &file, qint64 maxAllocationBytes)
{
    const qint64 at = file.pos();
    uint16_t bits = 0, samples = 0, planar = 0;
    {
        TiffComplaints complaints;
        const TiffHandle tiff = openTiff(file, maxAllocationBytes, complaints);
        if (tiff) {
            TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
            TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
        }
    }
    file.seek(at);
    return bits == 16 && samples > 1 && planar == PLANARCONFIG_SEPARATE;
}
