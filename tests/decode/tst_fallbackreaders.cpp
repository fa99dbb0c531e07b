#include "common/fixture.h"
#include "platform/errors.h"
#include "decode/bmp/fallbackbmp.h"
#include "decode/tiff/fallbacktiff.h"
#include "confined/pictureloader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Masks = std::array<quint32, 4>; // red, green, blue, alpha

enum Compression : quint32 { BiRgb = 0, BiBitFields = 3, BiAlphaBitFields = 6 };

template <class T>
void put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// What a w-bit value is on the 8-bit scale, worked out in floating point.
int to8Bits(quint64 value, quint64 max)
{
    return max ? int(std::lround(double(value) * 255.0 / double(max))) : 0;
}

int channelOf(quint32 pixel, quint32 mask)
{
    if (!mask)
        return 0;
    const int shift = std::countr_zero(mask);
    return to8Bits((pixel & mask) >> shift, mask >> shift);
}

// A pixel whose every channel runs through its whole range: full in column 0, empty in column 1,
// scattered elsewhere.
quint32 pixelAt(const Masks &masks, int x, int y)
{
    quint32 pixel = 0;
    for (int c = 0; c < 4; ++c) {
        const quint32 mask = masks[size_t(c)];
        if (!mask)
            continue;
        const int shift = std::countr_zero(mask);
        const quint64 max = mask >> shift;
        const quint64 scattered = (quint64(x + 1) * 2654435761u ^ quint64(y + 3) * 40503u * (c + 7)) % (max + 1);
        const quint64 value = x == 0 ? max : x == 1 ? 0 : scattered;
        pixel |= quint32(value << shift);
    }
    return pixel;
}

// A BMP of packed pixels, built byte by byte: a 40-byte header with its masks behind it, or a V2,
// V3, V4 or V5 header holding them. The rows go bottom-up unless topDown.
QByteArray maskedBmp(int headerSize, quint32 compression, int bitsPerPixel, const Masks &masks, int width, int height,
                     bool topDown, const std::function<quint32(int, int)> &pixel)
{
    const int stride = (width * bitsPerPixel + 31) / 32 * 4;
    QByteArray info;
    put<quint32>(info, quint32(headerSize));
    put<qint32>(info, width);
    put<qint32>(info, topDown ? -height : height);
    put<quint16>(info, 1);
    put<quint16>(info, quint16(bitsPerPixel));
    put<quint32>(info, compression);
    put<quint32>(info, quint32(stride * height));
    put<qint32>(info, 2835);
    put<qint32>(info, 2835);
    put<quint32>(info, 0);
    put<quint32>(info, 0);
    const int maskCount = headerSize == 40 ? (compression == BiAlphaBitFields ? 4 : compression == BiBitFields ? 3 : 0)
                                           : (headerSize >= 56 ? 4 : 3);
    for (int i = 0; i < maskCount; ++i)
        put<quint32>(info, masks[size_t(i)]);
    info.append(qMax(0, headerSize - int(info.size())), '\0'); // the rest of a V4 or V5 header
    QByteArray rows;
    for (int i = 0; i < height; ++i) {
        const int y = topDown ? i : height - 1 - i;
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            if (bitsPerPixel == 32)
                put<quint32>(row, pixel(x, y));
            else
                put<quint16>(row, quint16(pixel(x, y)));
        }
        rows += row + QByteArray(stride - row.size(), '\0');
    }
    QByteArray file("BM");
    const int offset = 14 + int(info.size());
    put<quint32>(file, quint32(offset + rows.size()));
    put<quint32>(file, 0);
    put<quint32>(file, quint32(offset));
    return file + info + rows;
}

// The first pixel that differs from what the masks make of the values written, or nothing.
QString firstWrongPixel(const QImage &image, const Masks &masks, const std::function<quint32(int, int)> &pixel)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const quint32 written = pixel(x, y);
            const QRgb expected = qRgba(channelOf(written, masks[0]), channelOf(written, masks[1]),
                                        channelOf(written, masks[2]), masks[3] ? channelOf(written, masks[3]) : 255);
            const QRgb got = image.pixel(x, y);
            if (got != expected)
                return QStringLiteral("at %1,%2: %3 where %4 was expected")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(expected, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

struct BmpHeader {
    const char *name;
    int size;
    quint32 compression;
    bool hasAlphaMask;
};

const BmpHeader bmpHeaders[] = {
    {"40 + 3 masks", 40, BiBitFields, false},
    {"40 + 4 masks", 40, BiAlphaBitFields, true},
    {"V2", 52, BiBitFields, false},
    {"V3", 56, BiBitFields, true},
    {"V4", 108, BiBitFields, true},
    {"V5", 124, BiBitFields, true},
};

struct MaskSet {
    const char *name;
    int bitsPerPixel;
    Masks masks;
};

const MaskSet maskSets[] = {
    {"5-6-5", 16, {0xf800, 0x07e0, 0x001f, 0}},
    {"5-5-5", 16, {0x7c00, 0x03e0, 0x001f, 0}},
    {"4-4-4-4", 16, {0x0f00, 0x00f0, 0x000f, 0xf000}},
    {"5-5-5-1", 16, {0x7c00, 0x03e0, 0x001f, 0x8000}},
    {"3-3-2 high", 16, {0xe000, 0x1c00, 0x0300, 0}},
    {"blue on top", 16, {0x001f, 0x07e0, 0xf800, 0}},
    {"16 red only", 16, {0xffff, 0, 0, 0}},
    {"1-1-1", 16, {0x4, 0x2, 0x1, 0}},
    {"8-8-8", 32, {0xff0000, 0x00ff00, 0x0000ff, 0}},
    {"8-8-8-8", 32, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000}},
    {"10-10-10-2", 32, {0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000}},
    {"11-11-10", 32, {0xffe00000, 0x001ffc00, 0x000003ff, 0}},
    {"12-12-8", 32, {0xfff00000, 0x000fff00, 0x000000ff, 0}},
    {"9-9-9-5", 32, {0x07fc0000, 0x0003fe00, 0x000001ff, 0xf8000000}},
    {"6-6-6-6 apart", 32, {0x0003f000, 0x0000003f, 0x00fc0000, 0xfc000000}},
    {"16-16", 32, {0xffff0000, 0x0000ffff, 0, 0}},
    {"32 red only", 32, {0xffffffff, 0, 0, 0}},
    {"1-1-1-1", 32, {0x8, 0x4, 0x2, 0x1}},
};

// The forms Qt's own reader refuses: V2 and V3 headers, four masks behind a 40-byte header, and a
// mask of all 32 bits.
bool qtRefuses(const BmpHeader &header, const MaskSet &set)
{
    return header.size == 52 || header.size == 56 || header.compression == BiAlphaBitFields
        || std::find(set.masks.begin(), set.masks.end(), 0xffffffffu) != set.masks.end();
}

QImage readBmp(const QByteArray &bytes, qint64 maxPixels = 1'000'000)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readMaskedBmp(buffer, maxPixels).image;
}

// One valid V3 picture of 32-bit 10-10-10-2 pixels, 6 x 4, that the damage rows start from.
const Masks v3Masks = {0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000};
QByteArray intactV3()
{
    return maskedBmp(56, BiBitFields, 32, v3Masks, 6, 4, false, [](int x, int y) { return pixelAt(v3Masks, x, y); });
}

QByteArray withWord(QByteArray bytes, int at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
    return bytes;
}

QByteArray withShort(QByteArray bytes, int at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
    return bytes;
}

// ----- TIFF, written through libtiff with sample values the test chooses -----

struct TiffForm {
    uint16_t photometric = PHOTOMETRIC_RGB;
    int bits = 8;
    int colours = 3;
    uint16_t extra = 0; // EXTRASAMPLE_* of one extra sample, or 0 for none
    bool tiled = false;
    bool planar = false;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    int samples() const { return colours + (extra ? 1 : 0); }
    quint32 max() const { return (1u << bits) - 1; }
};

// A sample value over the whole range of the depth: full in column 0, empty in column 1.
quint32 sampleAt(const TiffForm &form, int x, int y, int s)
{
    if (x == 0)
        return form.max();
    if (x == 1)
        return 0;
    const quint32 value = quint32((x * 2654435761u) ^ (y * 2246822519u) ^ (s * 3266489917u)) % (form.max() + 1);
    // Colour held to its alpha, as associated alpha requires.
    if (form.extra == EXTRASAMPLE_ASSOCALPHA && s < form.colours)
        return qMin(value, sampleAt(form, x, y, form.colours));
    return value;
}

// Packs samples as a TIFF stores them: 8 and 16 bits whole, other depths as one bit stream, the
// first sample in the highest bits, each row starting on a byte.
QByteArray packRow(const TiffForm &form, const std::vector<quint32> &samples)
{
    QByteArray row;
    if (form.bits == 16) {
        for (quint32 v : samples) {
            const quint16 word = quint16(v);
            row.append(reinterpret_cast<const char *>(&word), 2); // libtiff writes the machine's order
        }
        return row;
    }
    row.fill('\0', qsizetype((samples.size() * size_t(form.bits) + 7) / 8));
    qint64 bit = 0;
    for (quint32 v : samples) {
        for (int b = form.bits - 1; b >= 0; --b, ++bit)
            if (v >> b & 1)
                row[bit / 8] = char(row[bit / 8] | (0x80 >> (bit % 8)));
    }
    return row;
}

using SampleValue = std::function<quint32(int x, int y, int sample)>;

bool writeTiff(const QString &path, const TiffForm &form, int width, int height, SampleValue value = {})
{
    if (!value)
        value = [&form](int x, int y, int s) { return sampleAt(form, x, y, s); };
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(form.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(form.samples()));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, form.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, form.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, form.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, form.orientation);
    if (form.extra) {
        const uint16_t kinds[] = {form.extra};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), kinds);
    }
    const int chunkWidth = form.tiled ? 16 : width;
    const int chunkHeight = form.tiled ? 16 : 5; // several strips, the last one short
    if (form.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, uint32_t(chunkWidth));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, uint32_t(chunkHeight));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(chunkHeight));
    }
    bool ok = true;
    const int planes = form.planar ? form.samples() : 1;
    for (int plane = 0; plane < planes && ok; ++plane) {
        for (int y0 = 0; y0 < height && ok; y0 += chunkHeight) {
            for (int x0 = 0; x0 < width && ok; x0 += chunkWidth) {
                QByteArray chunk;
                const int rows = form.tiled ? chunkHeight : qMin(chunkHeight, height - y0);
                for (int y = y0; y < y0 + rows; ++y) {
                    std::vector<quint32> samples;
                    for (int x = x0; x < x0 + chunkWidth; ++x) {
                        const bool inside = x < width && y < height; // tiles overhang the picture
                        for (int s = 0; s < form.samples(); ++s)
                            if (!form.planar || s == plane)
                                samples.push_back(inside ? value(x, y, s) : 0);
                    }
                    chunk += packRow(form, samples);
                }
                ok = form.tiled ? TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, uint16_t(plane)),
                                                       chunk.data(), chunk.size()) >= 0
                                : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, uint16_t(plane)), chunk.data(),
                                                        chunk.size()) >= 0;
            }
        }
    }
    TIFFClose(tiff);
    return ok;
}

QString refusal(const QString &path)
{
    try {
        loadPicture(path);
    } catch (const PictureError &e) {
        return e.message();
    }
    return {};
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Masks)
Q_DECLARE_METATYPE(TiffForm)

class TestFallbackReaders : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        writeBytes(path, bytes);
        return path;
    }

    void bmpRows(bool onlyWhatQtRefuses)
    {
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<quint32>("compression");
        QTest::addColumn<int>("bitsPerPixel");
        QTest::addColumn<Masks>("masks");
        QTest::addColumn<bool>("topDown");
        for (const BmpHeader &header : bmpHeaders) {
            for (const MaskSet &set : maskSets) {
                if (set.masks[3] && !header.hasAlphaMask)
                    continue;
                if (onlyWhatQtRefuses && !qtRefuses(header, set))
                    continue;
                for (bool topDown : {false, true})
                    QTest::addRow("%s, %d bits, %s, %s", header.name, set.bitsPerPixel, set.name,
                                  topDown ? "top-down" : "bottom-up")
                        << header.size << header.compression << set.bitsPerPixel << set.masks << topDown;
            }
        }
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every header kind, depth and mask width, straight through the reader: each value written
    // comes out on the 8-bit scale, the whole range of a mask mapped to 0..255.
    void maskedBmpPixels_data() { bmpRows(false); }
    void maskedBmpPixels()
    {
        QFETCH(int, headerSize);
        QFETCH(quint32, compression);
        QFETCH(int, bitsPerPixel);
        QFETCH(Masks, masks);
        QFETCH(bool, topDown);
        const auto pixel = [&masks](int x, int y) { return pixelAt(masks, x, y); };
        // 7 pixels of 16 bits leave a row padded by two bytes.
        const QImage image = readBmp(maskedBmp(headerSize, compression, bitsPerPixel, masks, 7, 3, topDown, pixel));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(7, 3));
        QCOMPARE(image.hasAlphaChannel(), masks[3] != 0);
        const QString wrong = firstWrongPixel(image, masks, pixel);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Without masks (BI_RGB) the colours have their fixed places, whatever a V2 or V3 header holds.
    void maskedBmpWithoutMasks_data()
    {
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<int>("bitsPerPixel");
        for (int size : {52, 56})
            for (int bits : {16, 32})
                QTest::addRow("%d-byte header, %d bits", size, bits) << size << bits;
    }
    void maskedBmpWithoutMasks()
    {
        QFETCH(int, headerSize);
        QFETCH(int, bitsPerPixel);
        const Masks inHeader = {0x000f, 0x00f0, 0x0f00, 0xf000}; // to be ignored
        const Masks fixed = bitsPerPixel == 16 ? Masks{0x7c00, 0x03e0, 0x001f, 0} : Masks{0xff0000, 0x00ff00, 0x0000ff, 0};
        // The bits outside the fixed places are set, and must be ignored too.
        const auto pixel = [&](int x, int y) { return pixelAt(fixed, x, y) | (bitsPerPixel == 16 ? 0x8000u : 0xab000000u); };
        const QImage image = readBmp(maskedBmp(headerSize, BiRgb, bitsPerPixel, inHeader, 5, 2, false, pixel));
        QVERIFY(!image.isNull());
        QVERIFY(!image.hasAlphaChannel());
        const QString wrong = firstWrongPixel(image, fixed, pixel);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // The forms Qt's reader refuses load through the loader with the same pixels.
    void loaderReadsMaskedBmpsQtRefuses_data() { bmpRows(true); }
    void loaderReadsMaskedBmpsQtRefuses()
    {
        QFETCH(int, headerSize);
        QFETCH(quint32, compression);
        QFETCH(int, bitsPerPixel);
        QFETCH(Masks, masks);
        QFETCH(bool, topDown);
        const auto pixel = [&masks](int x, int y) { return pixelAt(masks, x, y); };
        const QString path = write(QStringLiteral("masked.bmp"),
                                   maskedBmp(headerSize, compression, bitsPerPixel, masks, 9, 4, topDown, pixel));
        QImage image;
        try {
            image = loadPicture(path);
        } catch (const PictureError &e) {
            QFAIL(qPrintable(QStringLiteral("refused: ") + e.message()));
        }
        QCOMPARE(image.size(), QSize(9, 4));
        const QString wrong = firstWrongPixel(image, masks, pixel);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // What a valid file cannot be is left unread, and the loader then says what Qt's reader said.
    void damagedMaskedBmpIsNotRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray intact = intactV3();
        QTest::newRow("last row cut short") << intact.chopped(1);
        QTest::newRow("rows cut off") << intact.left(14 + 56);
        QTest::newRow("header cut off") << intact.left(14 + 30);
        QTest::newRow("rows said to start inside the header") << withWord(intact, 10, 14 + 20);
        QTest::newRow("rows said to start behind the end") << withWord(intact, 10, quint32(intact.size()));
        QTest::newRow("red mask in two runs") << withWord(intact, 54, 0x3f0f0000);
        QTest::newRow("green overlaps red") << withWord(intact, 58, 0x003ffc00);
        QTest::newRow("alpha overlaps blue") << withWord(intact, 66, 0xc0000001);
        QTest::newRow("no colour mask") << withWord(withWord(withWord(intact, 54, 0), 58, 0), 62, 0);
        QTest::newRow("mask beyond a 16-bit pixel")
            << maskedBmp(56, BiBitFields, 16, {0x1f0000, 0x07e0, 0x001f, 0}, 4, 2, false, [](int, int) { return 0u; });
        QTest::newRow("width 0") << withWord(intact, 18, 0);
        QTest::newRow("negative width") << withWord(intact, 18, quint32(-6));
        QTest::newRow("height 0") << withWord(intact, 22, 0);
        QTest::newRow("height of -2^31") << withWord(intact, 22, 0x80000000u);
        QTest::newRow("two planes") << withShort(intact, 26, 2);
        QTest::newRow("24 bits per pixel") << withShort(intact, 28, 24);
        QTest::newRow("run-length compression") << withWord(intact, 30, 1);
        QTest::newRow("header of 64 bytes") << withWord(intact, 14, 64);
        QTest::newRow("no BM") << QByteArray("XY") + intact.mid(2);
    }
    void damagedMaskedBmpIsNotRead()
    {
        QFETCH(QByteArray, bytes);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const FallbackRead read = readMaskedBmp(buffer, 1'000'000);
        QVERIFY(read.image.isNull());
        QVERIFY(!read.tooLarge.isValid());

        const QString path = write(QStringLiteral("damaged.bmp"), bytes);
        QImageReader qt(path, "bmp");
        qt.setAutoDetectImageFormat(false);
        if (!qt.read().isNull())
            return; // a form Qt reads itself; the loader shows what Qt made of it
        QCOMPARE(refusal(path), qt.errorString());
    }

    // A header that claims too many pixels is refused for that alone, before anything is
    // allocated (the file holds no rows at all), also through the loader.
    void maskedBmpClaimingTooMuch_data()
    {
        QTest::addColumn<qint32>("width");
        QTest::addColumn<qint32>("height");
        QTest::addColumn<QSize>("claimed");
        QTest::newRow("bottom-up 100000 x 100000") << 100000 << 100000 << QSize(100000, 100000);
        QTest::newRow("top-down 100000 x 100000") << 100000 << -100000 << QSize(100000, 100000);
        QTest::newRow("widest row") << std::numeric_limits<qint32>::max() << 1 << QSize(std::numeric_limits<int>::max(), 1);
        QTest::newRow("just over 250 megapixels") << 20000 << 12501 << QSize(20000, 12501);
    }
    void maskedBmpClaimingTooMuch()
    {
        QFETCH(qint32, width);
        QFETCH(qint32, height);
        QFETCH(QSize, claimed);
        QByteArray bytes = withWord(withWord(intactV3().left(14 + 56), 18, quint32(width)), 22, quint32(height));
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const FallbackRead read = readMaskedBmp(buffer, PictureLoadLimits().maxPixels);
        QVERIFY(read.image.isNull());
        QCOMPARE(read.tooLarge, claimed);
        const QString message = refusal(write(QStringLiteral("claim.bmp"), bytes));
        QVERIFY2(message.contains(QLatin1String("too large")), qPrintable(message));
    }

    // TIFFs of layouts and depths Qt's plugin refuses load with the values written, scaled from
    // their depth to 8 bits; grey spread over the three colours.
    void tiffSamples_data()
    {
        QTest::addColumn<TiffForm>("form");
        const auto row = [](const char *name, auto setUp) {
            TiffForm form;
            setUp(form);
            QTest::newRow(name) << form;
        };
        const auto grey = [](TiffForm &f, int bits) {
            f.photometric = PHOTOMETRIC_MINISBLACK;
            f.colours = 1;
            f.bits = bits;
        };
        row("12-bit grey, strips", [&](TiffForm &f) { grey(f, 12); });
        row("12-bit grey, min-is-white", [&](TiffForm &f) {
            grey(f, 12);
            f.photometric = PHOTOMETRIC_MINISWHITE;
        });
        row("12-bit grey, tiles", [&](TiffForm &f) {
            grey(f, 12);
            f.tiled = true;
        });
        row("10-bit grey, LZW strips", [&](TiffForm &f) {
            grey(f, 10);
            f.compression = COMPRESSION_LZW;
        });
        row("6-bit grey, tiles", [&](TiffForm &f) {
            grey(f, 6);
            f.tiled = true;
        });
        row("12-bit grey and alpha, planar", [&](TiffForm &f) {
            grey(f, 12);
            f.extra = EXTRASAMPLE_UNASSALPHA;
            f.planar = true;
        });
        row("16-bit grey, tiles", [&](TiffForm &f) {
            grey(f, 16);
            f.tiled = true;
        });
        row("12-bit RGB, strips", [](TiffForm &f) { f.bits = 12; });
        row("12-bit RGB, planar strips", [](TiffForm &f) {
            f.bits = 12;
            f.planar = true;
        });
        row("12-bit RGB, planar tiles", [](TiffForm &f) {
            f.bits = 12;
            f.planar = f.tiled = true;
        });
        row("14-bit RGB, deflated tiles", [](TiffForm &f) {
            f.bits = 14;
            f.tiled = true;
            f.compression = COMPRESSION_ADOBE_DEFLATE;
        });
        row("3-bit RGB, strips", [](TiffForm &f) { f.bits = 3; });
        row("12-bit RGB and alpha, strips", [](TiffForm &f) {
            f.bits = 12;
            f.extra = EXTRASAMPLE_UNASSALPHA;
        });
        row("12-bit RGB and another extra sample, tiles", [](TiffForm &f) {
            f.bits = 12;
            f.extra = EXTRASAMPLE_UNSPECIFIED;
            f.tiled = true;
        });
        row("16-bit RGB, planar LZW tiles", [](TiffForm &f) {
            f.bits = 16;
            f.planar = f.tiled = true;
            f.compression = COMPRESSION_LZW;
        });
        row("16-bit RGB, planar strips", [](TiffForm &f) {
            f.bits = 16;
            f.planar = true;
        });
        row("16-bit RGB and alpha, planar strips", [](TiffForm &f) {
            f.bits = 16;
            f.extra = EXTRASAMPLE_UNASSALPHA;
            f.planar = true;
        });
        row("16-bit grey and alpha, planar strips", [&](TiffForm &f) {
            grey(f, 16);
            f.extra = EXTRASAMPLE_UNASSALPHA;
            f.planar = true;
        });
        row("16-bit RGB, planar deflated strips", [](TiffForm &f) {
            f.bits = 16;
            f.planar = true;
            f.compression = COMPRESSION_ADOBE_DEFLATE;
        });
        // Read without a memory map, libtiff 4.5's RGBA reading fails on uncompressed tiles of a
        // size that is no multiple of 1 KB, in Qt's plugin as in ours.
        row("8-bit RGB, uncompressed small tiles", [](TiffForm &f) { f.tiled = true; });
        row("8-bit grey, uncompressed small tiles", [&](TiffForm &f) {
            grey(f, 8);
            f.tiled = true;
        });
        row("16-bit RGB, tiles", [](TiffForm &f) {
            f.bits = 16;
            f.tiled = true;
        });
    }
    void tiffSamples()
    {
        QFETCH(TiffForm, form);
        const QString path = m_dir.filePath(QStringLiteral("samples.tif"));
        const int width = 37, height = 21; // neither a whole number of tiles nor of strips
        QVERIFY(writeTiff(path, form, width, height));
        QImage image;
        try {
            image = loadPicture(path);
        } catch (const PictureError &e) {
            QFAIL(qPrintable(QStringLiteral("refused: ") + e.message()));
        }
        QCOMPARE(image.size(), QSize(width, height));
        const bool alpha = form.extra == EXTRASAMPLE_UNASSALPHA;
        QCOMPARE(image.hasAlphaChannel(), alpha);
        QString wrong;
        for (int y = 0; y < height && wrong.isEmpty(); ++y) {
            for (int x = 0; x < width && wrong.isEmpty(); ++x) {
                int colour[3];
                for (int c = 0; c < 3; ++c) {
                    quint32 v = sampleAt(form, x, y, form.colours == 1 ? 0 : c);
                    if (form.photometric == PHOTOMETRIC_MINISWHITE)
                        v = form.max() - v;
                    colour[c] = to8Bits(v, form.max());
                }
                const int a = alpha ? to8Bits(sampleAt(form, x, y, form.colours), form.max()) : 255;
                QRgb expected = qRgba(colour[0], colour[1], colour[2], a);
                // libtiff's RGBA reading gives unassociated alpha premultiplied, as Qt's reader
                // gives 8-bit samples, and the picture says so; a colour rounded twice on the
                // way may be one off.
                int slack = 0;
                if (image.format() == QImage::Format_ARGB32_Premultiplied) {
                    expected = qPremultiply(expected);
                    slack = 1;
                }
                const QRgb got = image.pixel(x, y);
                if (qAbs(qRed(got) - qRed(expected)) > slack || qAbs(qGreen(got) - qGreen(expected)) > slack
                    || qAbs(qBlue(got) - qBlue(expected)) > slack || qAlpha(got) != qAlpha(expected))
                    wrong = QStringLiteral("at %1,%2: %3 where %4 was expected")
                                .arg(x)
                                .arg(y)
                                .arg(got, 8, 16, QLatin1Char('0'))
                                .arg(expected, 8, 16, QLatin1Char('0'));
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // Associated alpha stays premultiplied as stored.
    void tiffAssociatedAlphaStaysPremultiplied()
    {
        TiffForm form;
        form.bits = 12;
        form.extra = EXTRASAMPLE_ASSOCALPHA;
        form.tiled = true;
        const QString path = m_dir.filePath(QStringLiteral("associated.tif"));
        QVERIFY(writeTiff(path, form, 20, 18));
        const QImage image = loadPicture(path);
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 18; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < 20; ++x) {
                const QRgb expected = qRgba(to8Bits(sampleAt(form, x, y, 0), 4095), to8Bits(sampleAt(form, x, y, 1), 4095),
                                            to8Bits(sampleAt(form, x, y, 2), 4095), to8Bits(sampleAt(form, x, y, 3), 4095));
                QCOMPARE(line[x], expected);
            }
        }
    }

    // The orientation tag turns a picture read by libtiff exactly as it turns one Qt's plugin reads:
    // the same values, once as 16-bit planar tiles (ours) and once as 8-bit strips (Qt's).
    void tiffOrientationAsQtTurnsIt_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("compression");
        // Compressed, libtiff's RGBA reading takes them; uncompressed, they are unpacked here.
        for (int o = ORIENTATION_TOPLEFT; o <= ORIENTATION_LEFTBOT; ++o) {
            QTest::addRow("orientation %d, LZW", o) << o << int(COMPRESSION_LZW);
            QTest::addRow("orientation %d, uncompressed", o) << o << int(COMPRESSION_NONE);
        }
    }
    void tiffOrientationAsQtTurnsIt()
    {
        QFETCH(int, orientation);
        QFETCH(int, compression);
        TiffForm deep;
        deep.compression = uint16_t(compression);
        deep.bits = 16;
        deep.planar = deep.tiled = true;
        deep.orientation = uint16_t(orientation);
        TiffForm plain = deep;
        plain.compression = COMPRESSION_NONE;
        plain.bits = 8;
        plain.planar = plain.tiled = false;
        const int width = 30, height = 17;
        // The 16-bit values are the 8-bit ones times 257, which comes back to the same 8 bits.
        const QString deepPath = m_dir.filePath(QStringLiteral("deep.tif"));
        const QString plainPath = m_dir.filePath(QStringLiteral("plain.tif"));
        QVERIFY(writeTiff(plainPath, plain, width, height));
        QVERIFY(writeTiff(deepPath, deep, width, height,
                          [&plain](int x, int y, int s) { return sampleAt(plain, x, y, s) * 257; }));
        QImage ours, qts;
        try {
            qts = loadPicture(plainPath).convertToFormat(QImage::Format_RGB32);
            ours = loadPicture(deepPath).convertToFormat(QImage::Format_RGB32);
        } catch (const PictureError &e) {
            QFAIL(qPrintable(QStringLiteral("refused: ") + e.message()));
        }
        QCOMPARE(ours.size(), orientation >= ORIENTATION_LEFTTOP ? QSize(height, width) : QSize(width, height));
        QCOMPARE(ours, qts);
    }

    // Damaged files of the layouts only our reading takes are still refused, in the words of Qt's
    // reader from before our reading was tried.
    void damagedTiffKeepsQtsWords_data()
    {
        QTest::addColumn<TiffForm>("form");
        QTest::addColumn<QString>("qtSays");
        TiffForm twelve;
        twelve.compression = COMPRESSION_ADOBE_DEFLATE;
        twelve.photometric = PHOTOMETRIC_MINISBLACK;
        twelve.colours = 1;
        twelve.bits = 12;
        QTest::newRow("12-bit grey") << twelve << QStringLiteral("Sorry, can not handle images with 12-bit samples.");
        TiffForm planar;
        planar.compression = COMPRESSION_ADOBE_DEFLATE;
        planar.bits = 16;
        planar.planar = planar.tiled = true;
        QTest::newRow("16-bit planar tiles") << planar << QStringLiteral("Unable to read image data");
    }
    void damagedTiffKeepsQtsWords()
    {
        QFETCH(TiffForm, form);
        QFETCH(QString, qtSays);
        const QString intactPath = m_dir.filePath(QStringLiteral("intact.tif"));
        QVERIFY(writeTiff(intactPath, form, 40, 40));
        QVERIFY(!loadPicture(intactPath).isNull());
        // The last strip or tile's compressed data garbled, so that libtiff fails to inflate it.
        QByteArray bytes = readAll(intactPath);
        {
            TIFF *tiff = TIFFOpen(QFile::encodeName(intactPath).constData(), "r");
            QVERIFY(tiff);
            const uint32_t last = (form.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff)) - 1;
            const qsizetype offset = qsizetype(TIFFGetStrileOffset(tiff, last));
            const qsizetype count = qsizetype(TIFFGetStrileByteCount(tiff, last));
            TIFFClose(tiff);
            QVERIFY(count > 0 && offset + count <= bytes.size());
            bytes.replace(offset, count, QByteArray(count, '\x5a'));
        }
        const QString message = refusal(write(QStringLiteral("damaged.tif"), bytes));
        QCOMPARE(message, qtSays);
    }

    // libtiff may not allocate beyond the bound given for one file: a single compressed strip that
    // inflates to 6 MB is refused under a 5 MB bound, although the 4 MB picture itself would fit.
    // (An uncompressed strip libtiff reads in pieces.)
    void tiffAllocationIsBounded()
    {
        TiffForm form;
        form.bits = 16;
        const QString path = m_dir.filePath(QStringLiteral("onestrip.tif"));
        {
            TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
            QVERIFY(tiff);
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1000u);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1000u);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1000u);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            std::vector<uint16_t> strip(1000 * 1000 * 3, 0x8000);
            QVERIFY(TIFFWriteEncodedStrip(tiff, 0, strip.data(), tmsize_t(strip.size() * 2)) >= 0);
            TIFFClose(tiff);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const FallbackRead bounded = readTiffWithLibtiff(file, 1'000'000, 5 * 1024 * 1024);
        QVERIFY(bounded.image.isNull());
        QVERIFY(!bounded.tooLarge.isValid());
        const FallbackRead roomy = readTiffWithLibtiff(file, 1'000'000, 8 * 1024 * 1024);
        QCOMPARE(roomy.image.size(), QSize(1000, 1000));
        QCOMPARE(roomy.image.pixel(500, 500), qRgb(128, 128, 128));
        // And the picture's own size against the pixel limit, before anything is allocated.
        QCOMPARE(readTiffWithLibtiff(file, 999'999, 8 * 1024 * 1024).tooLarge, QSize(1000, 1000));
    }
};

QTEST_GUILESS_MAIN(TestFallbackReaders)
#include "tst_fallbackreaders.moc"
