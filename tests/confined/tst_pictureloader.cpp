#include "common/fixture.h"
#include "decode/common/decodermessages.h"
#include "platform/errors.h"
#include "decode/jpeg/jpegbounds.h"
#include "decode/jpeg/jpegreduce.h"
#include "confined/pictureloader.h"
#include "decode/png/pngreduce.h"
#include "decode/rasterdecode.h"
#include "confined/helperpool.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The sample pictures the tests name, kept in the repository in the corpus's own layout: a
// MANIFEST.tsv and one folder per kind.
const QString samplesDir = QStringLiteral(VISMORA_TESTDATA "/corpus");
// A whole corpus of that layout, swept as well when the build is configured with one.
const QString corpusDir = QStringLiteral(VISMORA_CORPUS_DIR);

const char notAskedFor[] = "the whole-corpus sweep was not asked for (configure with -DVISMORA_CORPUS_DIR=FOLDER)";

struct CorpusEntry {
    QString file;
    QString expected;
    QString referenceSize;
    qint64 bytes = -1;
    QString sha256; // its first 16 hex digits
};

// Empty when the manifest cannot be read or lacks a column the tests use.
QList<CorpusEntry> readManifest(const QString &dir)
{
    QList<CorpusEntry> entries;
    QFile manifest(dir + QStringLiteral("/MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    const QStringList header = QString::fromUtf8(manifest.readLine()).trimmed().split(QLatin1Char('\t'));
    const auto column = [&header](const char *name) { return header.indexOf(QLatin1String(name)); };
    const qsizetype fileColumn = column("file"), expectedColumn = column("expected"),
                    sizeColumn = column("reference_size"), bytesColumn = column("bytes"), shaColumn = column("sha256");
    if (std::min({fileColumn, expectedColumn, sizeColumn, bytesColumn, shaColumn}) < 0)
        return entries;
    const qsizetype last = std::max({fileColumn, expectedColumn, sizeColumn, bytesColumn, shaColumn});
    while (!manifest.atEnd()) {
        const QStringList cells = QString::fromUtf8(manifest.readLine()).chopped(1).split(QLatin1Char('\t'));
        if (cells.size() <= last)
            continue;
        bool isNumber = false;
        const qint64 bytes = cells[bytesColumn].toLongLong(&isNumber);
        entries.append({cells[fileColumn], cells[expectedColumn], cells[sizeColumn], isNumber ? bytes : -1, cells[shaColumn]});
    }
    return entries;
}

bool isMetafile(const QString &file)
{
    return file.endsWith(QLatin1String(".emf")) || file.endsWith(QLatin1String(".wmf"));
}

// Valid corpus files that the decoders do not show properly, with the reason. A row here must
// still fail as described, so a fixed decoder shows up as a failing test and the row goes.
const QHash<QString, QString> &knownRefusals()
{
    static const QHash<QString, QString> refusals = {
        {QStringLiteral("emf/lo--TestArcInsideWronglyDefinedRectangle.emf"),
         QStringLiteral("the EMF converter gives up on the arc's inverted rectangle and returns no SVG")},
        {QStringLiteral("ico/gdkpixbuf--crash.ico"),
         QStringLiteral("Qt's icon decoder refuses the 2-pixel entry whose directory and bitmap header disagree")},
        {QStringLiteral("ico/pillow--hopper_unexpected.ico"),
         QStringLiteral("Qt's icon decoder refuses an entry whose bitmap header is not the expected double height")},
        {QStringLiteral("wmf/uemf--test_libuemf_ref.wmf"),
         QStringLiteral("the WMF library reports the file as damaged (a record type it does not know)")},
    };
    return refusals;
}

// Valid metafiles that load but come out as one plain colour: the converter understands none of
// their drawing records.
const QHash<QString, QString> &knownBlank()
{
    static const QHash<QString, QString> blank = {
        {QStringLiteral("emf/emf2svg--test-030.emf"), QStringLiteral("only records the EMF converter skips")},
        {QStringLiteral("emf/emf2svg--test-038.emf"), QStringLiteral("EMF+ only; the converter draws plain EMF records")},
        {QStringLiteral("emf/lo--ETO_PDY.emf"), QStringLiteral("text placed above the frame by the converter")},
        {QStringLiteral("emf/lo--TestEmfPlusBrushPathGradientWithBlendColors.emf"),
         QStringLiteral("EMF+ only; the converter draws plain EMF records")},
        {QStringLiteral("emf/lo--TestFillRegion.emf"), QStringLiteral("FILLRGN is not converted")},
        {QStringLiteral("emf/lo--tdf93750.emf"), QStringLiteral("EMF+ only; the converter draws plain EMF records")},
        {QStringLiteral("wmf/lo--TestBitBltStretchBlt.wmf"), QStringLiteral("the WMF library draws no bitmap records here")},
        {QStringLiteral("wmf/lo--TypeDetectionExample.wmf"), QStringLiteral("the WMF library draws nothing of it")},
    };
    return blank;
}

// Damaged files that the decoders show anyway, as far as they decode. Showing them is what a
// viewer's users expect; a row that starts being refused shows up as a failing test.
const QHash<QString, QString> &shownDespiteDamage()
{
    static const QString bmpFills = QStringLiteral("Qt's BMP decoder fills what the file lacks or gets wrong instead of failing");
    static const QString gifStops = QStringLiteral("Qt's GIF decoder shows the frame as far as its code stream goes");
    static const QString jpegCut = QStringLiteral("a JPEG cut short is shown by choice, the missing part grey");
    static const QHash<QString, QString> shown = {
        {QStringLiteral("bmp/lo--CVE-2004-0691-1.bmp"), bmpFills},
        {QStringLiteral("bmp/lo--CVE-2006-0006-1.bmp"), bmpFills},
        {QStringLiteral("bmp/lo--CVE-2014-1947-1.bmp"), bmpFills},
        {QStringLiteral("bmp/lo--EDB-22680-1.bmp"), bmpFills},
        {QStringLiteral("bmp/lo--afl-sample-bad-rle-1.bmp"), bmpFills},
        {QStringLiteral("bmp/lo--crash-1.bmp"), bmpFills},
        {QStringLiteral("bmp/pillow--badfilesize.bmp"), bmpFills},
        {QStringLiteral("bmp/pillow--pal8badindex.bmp"), bmpFills},
        {QStringLiteral("bmp/pillow--shortfile.bmp"), bmpFills},
        {QStringLiteral("bmp/synthetic-trunc50.bmp"), bmpFills},
        {QStringLiteral("gif/gdkpixbuf--invalid.4.gif"), gifStops},
        {QStringLiteral("gif/gdkpixbuf--overflow-codes.gif"), gifStops},
        {QStringLiteral("gif/lo--CVE-2011-2131-1.gif"), gifStops},
        {QStringLiteral("gif/lo--crash-2.gif"), gifStops},
        {QStringLiteral("gif/lo--sf_3e0068c9b19bb548826bed0599f65745-15940-minimized.gif"), gifStops},
        {QStringLiteral("gif/synthetic-trunc50.gif"), gifStops},
        {QStringLiteral("ico/synthetic-trunc50.ico"), QStringLiteral("the largest entry lies in the part that is left")},
        {QStringLiteral("jpeg/synthetic-headeronly.jpeg"), jpegCut},
        {QStringLiteral("jpeg/synthetic-headeronly.jpg"), jpegCut},
        {QStringLiteral("jpeg/synthetic-trunc50.jpeg"), jpegCut},
        {QStringLiteral("jpeg/synthetic-trunc50.jpg"), jpegCut},
        {QStringLiteral("png/golang--invalid-trunc.png"), QStringLiteral("all rows decode before the file ends")},
        {QStringLiteral("tiff/checkit--minimal_exifidf_offset_is_zero.tiff"),
         QStringLiteral("the picture is intact; only the EXIF directory's offset is bad")},
    };
    return shown;
}

// Samples where a decode reduced for the view could go wrong: damage that Qt's PNG reader
// refuses at one point or another, the colour types and depths, gamma and ICC profiles, TIFF
// directories libtiff complains about, tiles, JPEG compression and the orientation tag.
const QStringList reductionSamples = {
    QStringLiteral("png/golang--invalid-noend.png"),        QStringLiteral("png/golang--invalid-trunc.png"),
    QStringLiteral("png/pillow--truncated_image.png"),      QStringLiteral("png/pngsuite--basi6a16.png"),
    QStringLiteral("png/pngsuite--basn6a16.png"),           QStringLiteral("png/pngsuite--g03n2c08.png"),
    QStringLiteral("png/pngsuite--tbbn3p08.png"),           QStringLiteral("png/pngsuite--xcsn0g01.png"),
    QStringLiteral("tiff/checkit--minimal_tags_in_wrong_order.tif"),
    QStringLiteral("tiff/checkit--minimal_valid_with_icc.tiff"),
    QStringLiteral("tiff/goximage--video-001-tile-64x64.tiff"), QStringLiteral("tiff/lo--tdf149418.tif"),
    QStringLiteral("tiff/pillow--g4_orientation_6.tif"),
};

// Samples that single tests below name.
const QString animatedGif = QStringLiteral("gif/gdkpixbuf--animation.gif");
const QString largeEmf = QStringLiteral("emf/emf2svg--test-156.emf"); // a 10200 x 13200 frame
const QString emfWithImpossibleFrame = QStringLiteral("emf/synthetic-hugedims.emf");
const QString wmfWithImpossibleFrame = QStringLiteral("wmf/synthetic-hugedims.wmf");
// The most scans among the samples: DC and AC of each component in scans of their own.
const QString jpegWithFourteenScans = QStringLiteral("jpeg/golang--video-001.separate.dc.progression.progressive.jpeg");

QString sample(const QString &file)
{
    return samplesDir + QLatin1Char('/') + file;
}

// Files whose EXIF orientation turns the stored picture a quarter turn.
bool turnsQuarter(const QString &file)
{
    static const QRegularExpression quarter(QStringLiteral("(orientation_[5-8]|f[5-8]-exif)"));
    return quarter.match(file).hasMatch();
}

QSize parseSize(const QString &text)
{
    static const QRegularExpression size(QStringLiteral("(\\d+)x(\\d+)"));
    const QRegularExpressionMatch match = size.match(text);
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// The largest entry an icon's directory lists, read from the file itself.
QSize largestIconEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    if (data.size() < 6)
        return {};
    const int count = qFromLittleEndian<quint16>(data.constData() + 4);
    QSize largest;
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= data.size(); ++i) {
        const int width = quint8(data[6 + 16 * i]) ? quint8(data[6 + 16 * i]) : 256;
        const int height = quint8(data[6 + 16 * i + 1]) ? quint8(data[6 + 16 * i + 1]) : 256;
        if (qint64(width) * height > qint64(largest.width()) * largest.height())
            largest = QSize(width, height);
    }
    return largest;
}

QByteArray head(const QString &path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// A GIF's size is its logical screen, which frames are placed on; the reference names the
// first frame's own size.
QSize gifScreen(const QString &path)
{
    const QByteArray data = head(path, 10);
    if (data.size() < 10)
        return {};
    return QSize(qFromLittleEndian<quint16>(data.constData() + 6), qFromLittleEndian<quint16>(data.constData() + 8));
}

// An EMF is meant to be as large as its frame (hundredths of a millimetre) at 96 dpi.
QSizeF emfFrameAt96Dpi(const QString &path)
{
    const QByteArray data = head(path, 40);
    if (data.size() < 40)
        return {};
    const auto at = [&data](int offset) { return double(qFromLittleEndian<qint32>(data.constData() + offset)); };
    return QSizeF((at(32) - at(24)) * 96 / 2540, (at(36) - at(28)) * 96 / 2540);
}

bool isOneColour(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

QString refusal(const QString &path, const PictureLoadLimits &limits = PictureLoadLimits())
{
    try {
        loadPicture(path, limits);
    } catch (const PictureError &e) {
        return e.message();
    }
    return {};
}

// A PNG of a few dozen bytes whose header claims the given size.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    const QByteArray zlib = qCompress(QByteArray(1024, '\0')).mid(4); // qCompress adds a length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib)
        + pngChunk("IEND", {});
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage testPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

// An icon whose entries are PNG pictures of the given sizes, in that order.
QByteArray iconOfSizes(const QList<QSize> &sizes)
{
    QByteArray directory(6, '\0');
    qToLittleEndian<quint16>(1, directory.data() + 2);
    qToLittleEndian<quint16>(quint16(sizes.size()), directory.data() + 4);
    QByteArray pictures;
    const int dataStart = 6 + 16 * int(sizes.size());
    for (const QSize &size : sizes) {
        const QByteArray png = encoded(testPattern(size.width(), size.height()), "PNG");
        QByteArray entry(16, '\0');
        entry[0] = char(size.width() % 256);
        entry[1] = char(size.height() % 256);
        qToLittleEndian<quint16>(1, entry.data() + 4);
        qToLittleEndian<quint16>(32, entry.data() + 6);
        qToLittleEndian<quint32>(quint32(png.size()), entry.data() + 8);
        qToLittleEndian<quint32>(quint32(dataStart + pictures.size()), entry.data() + 12);
        directory += entry;
        pictures += png;
    }
    return directory + pictures;
}

// A JPEG with an EXIF block that says the camera was held a quarter turn (orientation 6).
QByteArray jpegTurnedQuarter(const QImage &image)
{
    const QByteArray jpeg = encoded(image, "JPEG");
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    QByteArray ifd(2 + 12 + 4, '\0');
    qToLittleEndian<quint16>(1, ifd.data());
    qToLittleEndian<quint16>(0x0112, ifd.data() + 2); // Orientation
    qToLittleEndian<quint16>(3, ifd.data() + 4);      // SHORT
    qToLittleEndian<quint32>(1, ifd.data() + 6);
    qToLittleEndian<quint16>(6, ifd.data() + 10);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff + ifd;
    QByteArray segment("\xff\xe1", 2);
    QByteArray length(2, '\0');
    qToBigEndian<quint16>(quint16(exif.size() + 2), length.data());
    segment += length + exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Little-endian words of a metafile.
template <class T>
void put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// A placeable WMF of 100 x 50 pixels at 96 dpi holding one red rectangle.
QByteArray smallWmf()
{
    QByteArray records;
    auto record = [&records](quint16 function, std::initializer_list<qint16> words) {
        put<quint32>(records, quint32(3 + words.size()));
        put<quint16>(records, function);
        for (qint16 w : words)
            put<qint16>(records, w);
    };
    record(0x020B, {0, 0});    // window origin
    record(0x020C, {50, 100}); // window extent
    put<quint32>(records, 7);  // a solid red brush
    put<quint16>(records, 0x02FC);
    put<quint16>(records, 0);
    put<quint32>(records, 0x000000FF);
    put<quint16>(records, 0);
    record(0x012D, {0});              // selected
    record(0x041B, {40, 90, 10, 10}); // rectangle
    record(0x0000, {});               // end
    QByteArray placeable;
    put<quint32>(placeable, 0x9AC6CDD7);
    for (qint16 w : {0, 0, 0, 100, 50, 96, 0, 0})
        put<qint16>(placeable, w);
    quint16 checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= qFromLittleEndian<quint16>(placeable.constData() + 2 * i);
    put<quint16>(placeable, checksum);
    QByteArray header;
    put<quint16>(header, 1);
    put<quint16>(header, 9);
    put<quint16>(header, 0x0300);
    put<quint32>(header, quint32((18 + records.size()) / 2));
    put<quint16>(header, 1);
    put<quint32>(header, 7);
    put<quint16>(header, 0);
    return placeable + header + records;
}

// An EMF with a frame of about 100 x 50 pixels holding one rectangle.
QByteArray smallEmf()
{
    QByteArray records;
    for (qint32 v : {43, 24, 10, 10, 90, 40}) // rectangle
        put<qint32>(records, v);
    for (qint32 v : {14, 20, 0, 16, 20}) // end
        put<qint32>(records, v);
    QByteArray header;
    for (qint32 v : {1, 88, 0, 0, 99, 49, 0, 0, 2646, 1296, 0x464D4520, 0x10000})
        put<qint32>(header, v);
    put<qint32>(header, qint32(88 + records.size()));
    put<qint32>(header, 3);       // records
    put<quint16>(header, 1);      // handles
    put<quint16>(header, 0);
    for (qint32 v : {0, 0, 0, 1024, 768, 320, 240})
        put<qint32>(header, v);
    return header + records;
}


// What a decode gives and what it says: the picture or the refusal, and the words it passes on to
// the log and to standard error (where a picture that loaded despite complaints leaves them).
struct Heard {
    LoadedPicture picture;
    QString refusal;
    QStringList logged;
    QByteArray printed;
};

thread_local QStringList *t_logged = nullptr;
QtMessageHandler s_otherHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (t_logged)
        t_logged->append(QStringLiteral("%1 %2: %3").arg(int(type)).arg(QLatin1String(context.category), text));
    else if (s_otherHandler)
        s_otherHandler(type, context, text);
}

// The loader's one raster decode, run here as the helper runs it, for the screen.
Heard decodeHere(const QString &path, const ShownSize &shown, const PictureLoadLimits &limits = PictureLoadLimits())
{
    Heard heard;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        heard.refusal = QStringLiteral("cannot open");
        return heard;
    }
    QStringList logged;
    t_logged = &logged;
    StderrCapture printed;
    try {
        heard.picture = decodeRaster(file, pictureDecoder(path), limits, shown);
    } catch (const PictureError &e) {
        heard.refusal = e.message();
    }
    heard.printed = printed.finish();
    t_logged = nullptr;
    heard.logged = logged;
    return heard;
}

// How far apart two pictures of one size are: the mean and the largest difference of their
// premultiplied channels, 0 to 255.
struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference d;
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (int shift : {0, 8, 16, 24}) {
                const int delta = qAbs(int(p[col] >> shift & 0xff) - int(q[col] >> shift & 0xff));
                sum += delta;
                d.largest = qMax(d.largest, delta);
            }
        }
    }
    d.mean = double(sum) / (4.0 * x.width() * x.height());
    return d;
}

// Each factor x factor block of a full picture averaged, premultiplied, the blocks at the right
// and bottom edges taking what is left: what a reduced decode should give.
QImage boxAveraged(const QImage &full, int factor)
{
    const QImage in = full.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out((in.width() + factor - 1) / factor, (in.height() + factor - 1) / factor,
               QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            qint64 sums[4] = {};
            int count = 0;
            for (int v = y * factor; v < qMin(in.height(), (y + 1) * factor); ++v) {
                for (int u = x * factor; u < qMin(in.width(), (x + 1) * factor); ++u) {
                    const QRgb p = in.pixel(u, v);
                    sums[0] += qAlpha(p), sums[1] += qRed(p), sums[2] += qGreen(p), sums[3] += qBlue(p);
                    ++count;
                }
            }
            const auto mean = [count](qint64 sum) { return int((sum + count / 2) / count); };
            out.setPixel(x, y, qRgba(mean(sums[1]), mean(sums[2]), mean(sums[3]), mean(sums[0])));
        }
    }
    return out;
}

// A full picture scaled smoothly to the reduced one's size, to hold the reduced one against.
QImage smoothlyScaled(const QImage &full, QSize size)
{
    return full.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A photo-like picture with edges in it; alpha varies across it when asked for.
QImage photoLike(QSize size, bool alpha)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int edge = (x / 16 + y / 12) % 2 ? 220 : 30;
            line[x] = qRgba(x * 255 / size.width(), y * 255 / size.height(), edge,
                            alpha ? 255 - (x * 255 / size.width()) * ((y / 20) % 2) : 255);
        }
    }
    return image;
}

QByteArray written(const QImage &image, const char *format, QImageIOHandler::Transformations turn = {},
                   bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(turn);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// A PNG with a chunk put in before the first chunk of the given type.
QByteArray withChunkBefore(const QByteArray &png, const char *before, const QByteArray &chunk)
{
    const qsizetype at = png.indexOf(before) - 4;
    return at < 8 ? QByteArray() : png.left(at) + chunk + png.mid(at);
}

QByteArray bigEndianWords(std::initializer_list<quint32> words)
{
    QByteArray bytes;
    for (quint32 w : words) {
        char b[4];
        qToBigEndian(w, b);
        bytes.append(b, 4);
    }
    return bytes;
}

// A JPEG cut at its scans: what stands before the first, each scan with the tables just before
// it and its coded data, and what follows the last.
struct ScanParts {
    QByteArray head;
    QList<QByteArray> scans;
    QByteArray tail;
};

ScanParts scanParts(const QByteArray &jpeg)
{
    ScanParts parts;
    qsizetype sos = jpeg.indexOf("\xff\xda");
    parts.head = jpeg.left(sos);
    qsizetype start = sos;
    while (sos >= 0 && sos + 4 <= jpeg.size()) {
        // The coded data ends at the first marker that is neither a stuffed byte nor a restart.
        qsizetype end = sos + 2 + qFromBigEndian<quint16>(jpeg.constData() + sos + 2);
        for (; end + 1 < jpeg.size(); ++end) {
            const int next = quint8(jpeg[end + 1]);
            if (quint8(jpeg[end]) == 0xFF && next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7))
                break;
        }
        parts.scans.append(jpeg.mid(start, end - start));
        start = end;
        sos = jpeg.indexOf("\xff\xda", end);
    }
    parts.tail = jpeg.mid(start);
    return parts;
}

// The JPEG with its last scan given again until it has total scans: libjpeg warns of each
// repetition and decodes it all the same, a pass over every block of the picture each time.
QByteArray withScans(const QByteArray &jpeg, int total)
{
    const ScanParts parts = scanParts(jpeg);
    QByteArray out = parts.head;
    for (const QByteArray &scan : parts.scans)
        out += scan;
    for (qsizetype n = parts.scans.size(); n < total; ++n)
        out += parts.scans.last();
    return out + parts.tail;
}

// A progressive JPEG whose frame header claims the size, every component at full resolution:
// the few hundred bytes of a small picture that ask libjpeg for the whole claimed picture's
// coefficients.
QByteArray claiming(QByteArray jpeg, QSize size)
{
    const qsizetype frame = jpeg.indexOf("\xff\xc2");
    qToBigEndian<quint16>(quint16(size.height()), jpeg.data() + frame + 5);
    qToBigEndian<quint16>(quint16(size.width()), jpeg.data() + frame + 7);
    const int components = quint8(jpeg[frame + 9]);
    for (int i = 0; i < components; ++i)
        jpeg[frame + 10 + 3 * i + 1] = 0x11;
    return jpeg;
}

// While one lives, the process may map little more than it has mapped already: far too little
// for the picture or the coefficients a crafted file claims, so that a decode that goes for them
// fails in other words than the refusal. The sanitizers map terabytes of shadow and cannot run
// under it; there the refusal's words alone are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VISMORA_NO_ADDRESS_CAP
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VISMORA_NO_ADDRESS_CAP
#endif
#endif
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(qint64 headroom)
    {
#ifndef VISMORA_NO_ADDRESS_CAP
        const qint64 mapped = mappedBytes();
        if (mapped <= 0 || getrlimit(RLIMIT_AS, &m_saved) != 0)
            return;
        const rlimit cap{rlim_t(mapped + headroom), m_saved.rlim_max};
        m_set = setrlimit(RLIMIT_AS, &cap) == 0;
#else
        Q_UNUSED(headroom);
#endif
    }
    ~AddressSpaceCap()
    {
        if (m_set)
            setrlimit(RLIMIT_AS, &m_saved);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;
    static bool available()
    {
#ifdef VISMORA_NO_ADDRESS_CAP
        return false;
#else
        return true;
#endif
    }
    bool isSet() const { return m_set; }

private:
    static qint64 mappedBytes()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        return -1;
    }

    rlimit m_saved{};
    bool m_set = false;
};
} // namespace

// A sweep row with no path stands for a sweep that was not asked for; any other file must be there.
#define REQUIRE_PICTURE(path)                                                                              \
    do {                                                                                                   \
        if ((path).isEmpty())                                                                              \
            QSKIP(notAskedFor);                                                                            \
        QVERIFY2(QFileInfo::exists(path), qPrintable((path) + QStringLiteral(" is missing")));             \
    } while (false)

class TestPictureLoader : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<CorpusEntry> m_samples;
    QList<CorpusEntry> m_corpus; // empty unless a sweep was asked for

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        writeBytes(path, bytes);
        return path;
    }

    // A row for each carried sample that take() wants; then the rest of the whole corpus when its
    // sweep was asked for, or else one row that says it was not.
    void corpusRows(const std::function<bool(const CorpusEntry &)> &take)
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("referenceSize");
        QSet<QString> carried;
        for (const CorpusEntry &entry : m_samples) {
            carried.insert(entry.file);
            if (take(entry))
                QTest::newRow(qPrintable(entry.file)) << entry.file << sample(entry.file) << entry.referenceSize;
        }
        if (corpusDir.isEmpty()) {
            QTest::newRow("whole corpus") << QString() << QString() << QString();
            return;
        }
        for (const CorpusEntry &entry : m_corpus)
            if (take(entry) && !carried.contains(entry.file))
                QTest::newRow(qPrintable(QStringLiteral("whole corpus: ") + entry.file))
                    << entry.file << corpusDir + QLatin1Char('/') + entry.file << entry.referenceSize;
    }

private slots:
    void initTestCase()
    {
        // Before the loader starts listening to decoders, so that what it passes on reaches here.
        s_otherHandler = qInstallMessageHandler(recordMessage);
        prepareBackgroundDecoding();
        QVERIFY(m_dir.isValid());
        m_samples = readManifest(samplesDir);
        QVERIFY2(!m_samples.isEmpty(), qPrintable(samplesDir + QStringLiteral("/MANIFEST.tsv is missing or unreadable")));
        if (!corpusDir.isEmpty()) {
            m_corpus = readManifest(corpusDir);
            QVERIFY2(!m_corpus.isEmpty(), qPrintable(QStringLiteral("the whole-corpus sweep was asked for, but ") + corpusDir
                                                     + QStringLiteral("/MANIFEST.tsv is missing or unreadable")));
        }
    }

    // Every file a test names is carried with its row, and every carried file is the one its row
    // describes (a line-ending conversion or a large-file pointer in its place shows here).
    void namedSamplesAreCarried_data()
    {
        QTest::addColumn<QString>("file");
        QStringList named = {animatedGif, largeEmf, emfWithImpossibleFrame, wmfWithImpossibleFrame, jpegWithFourteenScans};
        named += knownRefusals().keys();
        named += knownBlank().keys();
        named += shownDespiteDamage().keys();
        named += reductionSamples;
        named.sort();
        for (const QString &file : std::as_const(named))
            QTest::newRow(qPrintable(file)) << file;
    }
    void namedSamplesAreCarried()
    {
        QFETCH(QString, file);
        QVERIFY2(std::any_of(m_samples.begin(), m_samples.end(), [&file](const CorpusEntry &e) { return e.file == file; }),
                 "no row in MANIFEST.tsv");
        REQUIRE_PICTURE(sample(file));
    }

    void samplesMatchTheirRows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("sha256");
        for (const CorpusEntry &entry : std::as_const(m_samples))
            QTest::newRow(qPrintable(entry.file)) << entry.file << entry.bytes << entry.sha256;
    }
    void samplesMatchTheirRows()
    {
        QFETCH(QString, file);
        QFETCH(qint64, bytes);
        QFETCH(QString, sha256);
        QFile f(sample(file));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName() + QStringLiteral(" is missing")));
        const QByteArray data = f.readAll();
        QCOMPARE(qint64(data.size()), bytes);
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(16)), sha256);
    }

    void validRasterLoadsAtReferenceSize_data()
    {
        corpusRows([](const CorpusEntry &e) { return e.expected == QLatin1String("valid") && !isMetafile(e.file); });
    }
    void validRasterLoadsAtReferenceSize()
    {
        QFETCH(QString, file);
        QFETCH(QString, path);
        QFETCH(QString, referenceSize);
        REQUIRE_PICTURE(path);
        if (knownRefusals().contains(file)) {
            QVERIFY2(!refusal(path).isEmpty(), qPrintable(knownRefusals()[file]));
            return;
        }
        QImage image;
        try {
            image = loadPicture(path);
        } catch (const PictureError &e) {
            QFAIL(qPrintable(QStringLiteral("refused: ") + e.message()));
        }
        QVERIFY(!image.isNull());
        QSize expected = parseSize(referenceSize);
        if (file.endsWith(QLatin1String(".ico")))
            expected = largestIconEntry(path); // the reference names the first entry
        else if (file.endsWith(QLatin1String(".gif")))
            expected = gifScreen(path);
        else if (turnsQuarter(file))
            expected.transpose();
        if (expected.isValid())
            QCOMPARE(image.size(), expected);
    }

    void validMetafileDrawsSomething_data()
    {
        corpusRows([](const CorpusEntry &e) { return e.expected == QLatin1String("valid") && isMetafile(e.file); });
    }
    void validMetafileDrawsSomething()
    {
        QFETCH(QString, file);
        QFETCH(QString, path);
        QFETCH(QString, referenceSize);
        REQUIRE_PICTURE(path);
        if (knownRefusals().contains(file)) {
            QVERIFY2(!refusal(path).isEmpty(), qPrintable(knownRefusals()[file]));
            return;
        }
        QImage image;
        try {
            image = loadPicture(path);
        } catch (const PictureError &e) {
            QFAIL(qPrintable(QStringLiteral("refused: ") + e.message()));
        }
        QVERIFY(!image.isNull());
        QVERIFY(image.width() <= 10000 && image.height() <= 10000);
        if (knownBlank().contains(file))
            QEXPECT_FAIL("", qPrintable(knownBlank()[file]), Continue);
        QVERIFY2(!isOneColour(image), "the picture is all one colour");

        // A placeable WMF states its size at 96 dpi, an EMF its frame; a frame too large for the
        // canvas limits keeps at least its shape.
        const QString got = QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
        QSizeF natural;
        if (referenceSize.startsWith(QLatin1String("placeable")))
            natural = parseSize(referenceSize).toSizeF();
        else if (file.endsWith(QLatin1String(".emf")))
            natural = emfFrameAt96Dpi(path);
        if (natural.width() > 10000 || natural.height() > 10000 || natural.width() * natural.height() > 32e6) {
            const double shape = double(image.width()) / image.height();
            QVERIFY2(qAbs(shape / (natural.width() / natural.height()) - 1) < 0.01, qPrintable(got));
        } else if (!natural.isEmpty()) {
            QVERIFY2(qAbs(image.width() - natural.width()) <= 1 && qAbs(image.height() - natural.height()) <= 1,
                     qPrintable(got));
        }
    }

    void brokenFileIsRefusedWithMessage_data()
    {
        corpusRows([](const CorpusEntry &e) {
            return e.expected == QLatin1String("corrupt") || e.expected == QLatin1String("mismatch");
        });
    }
    void brokenFileIsRefusedWithMessage()
    {
        QFETCH(QString, file);
        QFETCH(QString, path);
        REQUIRE_PICTURE(path);
        const QString message = refusal(path);
        if (shownDespiteDamage().contains(file))
            QEXPECT_FAIL("", qPrintable(shownDespiteDamage()[file]), Continue);
        QVERIFY2(!message.isEmpty(), "loaded, or refused without a message");
        qInfo("%s", qPrintable(message));
    }

    // Files a viewer may show or refuse; what matters is that the program survives them.
    void doubtfulFileLoadsOrIsRefused_data()
    {
        corpusRows([](const CorpusEntry &e) {
            return e.expected == QLatin1String("damaged-decodable") || e.expected == QLatin1String("questionable");
        });
    }
    void doubtfulFileLoadsOrIsRefused()
    {
        QFETCH(QString, path);
        REQUIRE_PICTURE(path);
        try {
            const QImage image = loadPicture(path);
            QVERIFY(!image.isNull());
            qInfo("shown at %dx%d", image.width(), image.height());
        } catch (const PictureError &e) {
            QVERIFY(!e.message().isEmpty());
            qInfo("refused: %s", qPrintable(e.message()));
        }
    }

    void wrongContentIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("PNG named .jpg") << "png.jpg" << encoded(testPattern(20, 10), "PNG");
        QTest::newRow("text named .jpg") << "text.jpg" << QByteArray("This is not a picture.\n");
        QTest::newRow("empty .png") << "empty.png" << QByteArray();
        QTest::newRow("JPEG named .png") << "jpeg.png" << encoded(testPattern(20, 10), "JPEG");
        QTest::newRow("text named .emf") << "text.emf" << QByteArray("This is not a picture.\n");
        QTest::newRow("empty .wmf") << "empty.wmf" << QByteArray();
        QTest::newRow("PNG named .wmf") << "png.wmf" << encoded(testPattern(20, 10), "PNG");
    }
    void wrongContentIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString message = refusal(write(name, bytes));
        QVERIFY2(!message.isEmpty(), "loaded, or refused without a message");
        qInfo("%s", qPrintable(message));
    }

    void decoderGivesItsOwnReason()
    {
        QByteArray png = encoded(testPattern(64, 64), "PNG");
        const int idat = int(png.indexOf("IDAT"));
        QVERIFY(idat > 4);
        const int crcAt = idat + 4 + int(qFromBigEndian<quint32>(png.constData() + idat - 4));
        png[crcAt] = char(png[crcAt] ^ 0x55);
        QCOMPARE(refusal(write(QStringLiteral("crc.png"), png)), QStringLiteral("libpng error: IDAT: CRC error"));
    }

    // Decodes on several threads at once each hear their own decoder only, and none waits for
    // another: a decode stalled inside its decoder (one that loops) holds up no other, and what
    // it prints and logs meanwhile never becomes another's reason.
    void decodesOnThreadsHearOnlyTheirOwnDecoder()
    {
        QByteArray png = encoded(testPattern(64, 64), "PNG");
        const int idat = int(png.indexOf("IDAT"));
        const int crcAt = idat + 4 + int(qFromBigEndian<quint32>(png.constData() + idat - 4));
        png[crcAt] = char(png[crcAt] ^ 0x55);
        const QByteArray tiff = encoded(testPattern(300, 200), "tiff");
        // libpng and libtiff print their words, Qt's JPEG decoder logs them.
        const QStringList damaged{write(QStringLiteral("crc.png"), png),
                                  write(QStringLiteral("cut.tif"), tiff.left(tiff.size() / 3)),
                                  write(QStringLiteral("text.jpg"), "This is not a picture.\n")};
        QStringList alone;
        for (const QString &path : damaged)
            alone << refusal(path);
        QCOMPARE(alone.first(), QStringLiteral("libpng error: IDAT: CRC error"));
        QVERIFY(!alone.contains(QString()));

        // Each of the other decodes, once under way, has the stalled one print and log a line.
        std::atomic<bool> stalling{false}, released{false}, heardAll{false};
        std::atomic<int> asked{0}, spoken{0};
        setDecodeHookForTesting([&](const QString &path) {
            if (path.endsWith(QLatin1String("stalled.png"))) {
                stalling = true;
                while (!released) {
                    if (spoken < asked) {
                        std::fputs("stalled decoder: still here\n", stderr);
                        qWarning("stalled decoder: still here");
                        ++spoken;
                    }
                    std::this_thread::yield();
                }
                return;
            }
            const int turn = ++asked;
            QDeadlineTimer enough(5000);
            while (spoken < turn && !enough.hasExpired())
                std::this_thread::yield();
        });
        const QString stalledPath = write(QStringLiteral("stalled.png"), png);
        QString stalledWords;
        std::thread stalled([&] { stalledWords = refusal(stalledPath); });
        QStringList heard;
        std::thread other;
        const auto cleanUp = qScopeGuard([&] {
            released = true;
            for (std::thread *thread : {&stalled, &other})
                if (thread->joinable())
                    thread->join();
            setDecodeHookForTesting({});
        });
        QTRY_VERIFY(stalling);
        other = std::thread([&] {
            for (const QString &path : damaged)
                heard << refusal(path);
            heardAll = true;
        });
        QTRY_VERIFY2(heardAll, "a decode waited for the one stalled on another thread");
        QCOMPARE(spoken.load(), damaged.size());
        QCOMPARE(heard, alone);
        released = true;
        stalled.join();
        QCOMPARE(stalledWords, alone.first());
    }

    void missingFileIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("png") << "absent.png";
        QTest::newRow("emf") << "absent.emf";
        QTest::newRow("wmf") << "absent.wmf";
    }
    void missingFileIsRefused()
    {
        QFETCH(QString, name);
        QVERIFY(!refusal(m_dir.filePath(name)).isEmpty());
    }

    // A file from an old Latin-1 disk (byte F8 in its name, no UTF-8) loads as under a plain
    // name, in the view's and the background decoder alike, the metafile helpers included.
    void nameThatIsNoUtf8Loads_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("bytes");
        for (const char *format : {"png", "jpg", "bmp", "tif", "ico"}) // Qt writes no GIF
            QTest::newRow(format) << QString::fromLatin1(format)
                                  << encoded(testPattern(48, 32), QByteArray(format) == "tif" ? "tiff" : format);
        QTest::newRow("wmf") << "wmf" << smallWmf();
        QTest::newRow("emf") << "emf" << smallEmf();
    }
    void nameThatIsNoUtf8Loads()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        const QString plain = write(QStringLiteral("plain.") + extension, bytes);
        const QByteArray oddName = "f\xF8r." + extension.toLatin1();
        const QString odd = renameToBytes(write(QStringLiteral("odd.") + extension, bytes), oddName);
        // Qt's own removal of the temporary folder cannot spell this name.
        const auto removeOdd = qScopeGuard([&] { ::unlink((QFile::encodeName(m_dir.path()) + '/' + oddName).constData()); });
        const QImage expected = loadPicture(plain);
        QVERIFY(!expected.isNull());
        QCOMPARE(loadPicture(odd), expected);
        QCOMPARE(loadPictureForView(odd, {}).image, expected);
        if (extension != QLatin1String("wmf") && extension != QLatin1String("emf"))
            QCOMPARE(decodeInBackground(odd, {}, 1 << 20).image, expected);
        QVERIFY(QFile::remove(plain));
    }

    // The kinds decoded in helper processes: decodes on several threads at once each get their
    // own picture, every helper runs under its filter, and one that died while it waited is
    // replaced.
    void rasterHelpersAreConfinedAndReplaced()
    {
        const QImage pattern = testPattern(64, 48);
        const QStringList paths{write(QStringLiteral("h.bmp"), encoded(pattern, "bmp")),
                                write(QStringLiteral("h.tif"), encoded(pattern, "tiff")),
                                write(QStringLiteral("h.ico"), encoded(pattern, "ico"))};
        QList<QImage> expected;
        for (const QString &path : paths)
            expected << loadPicture(path).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(expected.first(), pattern);

        QList<QImage> got(12);
        std::vector<std::thread> threads;
        for (qsizetype i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                try {
                    got[i] = loadPicture(paths.at(i % paths.size()));
                } catch (const PictureError &) {
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        for (qsizetype i = 0; i < got.size(); ++i)
            QCOMPARE(got.at(i).convertToFormat(QImage::Format_RGB32), expected.at(i % paths.size()));

        const QList<qint64> idle = HelperPool::idleHelpersForTesting();
        QVERIFY(!idle.isEmpty());
        for (qint64 pid : idle) {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            QVERIFY(status.open(QIODevice::ReadOnly));
            const QByteArray text = status.readAll();
            QVERIFY2(text.contains("Seccomp:\t2") && text.contains("NoNewPrivs:\t1"), text.constData());
            ::kill(pid_t(pid), SIGKILL);
        }
        QCOMPARE(loadPicture(paths.at(1)).convertToFormat(QImage::Format_RGB32), expected.at(1));
    }

    // A helper past the decode time limit is killed; the next decode gets a helper that answers.
    void rasterHelperPastTheTimeLimitIsKilled()
    {
        const QImage pattern = testPattern(2000, 2000);
        const QString big = write(QStringLiteral("big.tif"), encoded(pattern, "tiff"));
        PictureLoadLimits hasty;
        hasty.decodeTimeoutMs = 1;
        QCOMPARE(refusal(big, hasty), QStringLiteral("The picture took longer than 0.001 seconds to decode and was given up"));
        // Every helper still running waits for work: the one given up on is gone.
        const QList<qint64> idle = HelperPool::idleHelpersForTesting();
        for (qint64 pid : rasterHelperChildren())
            QVERIFY2(idle.contains(pid), "a helper past the time limit still runs");
        QCOMPARE(loadPicture(big).convertToFormat(QImage::Format_RGB32), pattern);
    }

    void unknownExtensionIsRefused()
    {
        const QString message = refusal(write(QStringLiteral("picture.webp"), encoded(testPattern(4, 4), "PNG")));
        QVERIFY(message.contains(QLatin1String(".webp")));
    }

    // A JPEG whose data stops early is shown as far as it decodes (the rest grey), as users
    // expect of a photo cut short by a failed copy; the decoder's complaint goes to the log.
    void truncatedJpegShowsWhatDecodes()
    {
        const QByteArray jpeg = encoded(testPattern(300, 200), "JPEG");
        const QString path = write(QStringLiteral("truncated.jpg"), jpeg.left(jpeg.size() / 2));
        const QImage image = loadPicture(path);
        QCOMPARE(image.size(), QSize(300, 200));
        QCOMPARE(qRed(image.pixel(0, 0)) < 40 && qGreen(image.pixel(0, 0)) < 40, true);
    }

    void truncatedPngIsRefused()
    {
        const QByteArray png = encoded(testPattern(300, 200), "PNG");
        QVERIFY(!refusal(write(QStringLiteral("truncated.png"), png.left(png.size() / 2))).isEmpty());
    }

    void claimedSizeDecidesBeforeDecoding_data()
    {
        QTest::addColumn<quint32>("width");
        QTest::addColumn<quint32>("height");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("decompression bomb 100000 x 100000") << 100000u << 100000u << true;
        QTest::newRow("just over 250 megapixels") << 20000u << 12501u << true;
        QTest::newRow("100 megapixel panorama") << 20000u << 5000u << false;
        QTest::newRow("small") << 100u << 100u << false;
    }
    void claimedSizeDecidesBeforeDecoding()
    {
        QFETCH(quint32, width);
        QFETCH(quint32, height);
        QFETCH(bool, tooLarge);
        // The files hold far less data than they claim, so every one of them fails in the end;
        // only the too-large ones may fail by the size limit.
        const QString message = refusal(write(QStringLiteral("claim.png"), pngClaiming(width, height)));
        QVERIFY(!message.isEmpty());
        QCOMPARE(message.contains(QLatin1String("too large")), tooLarge);
    }

    void iconShowsLargestEntry_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<QSize>("largest");
        QTest::newRow("largest in the middle") << QList<QSize>{{16, 16}, {48, 48}, {32, 32}} << QSize(48, 48);
        QTest::newRow("largest last") << QList<QSize>{{16, 16}, {24, 24}, {64, 64}} << QSize(64, 64);
        QTest::newRow("largest first") << QList<QSize>{{128, 128}, {16, 16}} << QSize(128, 128);
        QTest::newRow("single") << QList<QSize>{{20, 20}} << QSize(20, 20);
    }
    void iconShowsLargestEntry()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(QSize, largest);
        const QImage image = loadPicture(write(QStringLiteral("sizes.ico"), iconOfSizes(sizes)));
        QCOMPARE(image.size(), largest);
    }

    // A picture decoded for a smaller view (reduced where it is a JPEG), on the GUI thread or in
    // the background, tells the same natural size as a full decode; on the GUI thread it is
    // refused exactly when and as a full decode is, and the background never shows what the GUI
    // thread would refuse.
    void decodedForViewAgreesWithFullDecode_data()
    {
        corpusRows([](const CorpusEntry &e) { return !isMetafile(e.file); });
    }
    void decodedForViewAgreesWithFullDecode()
    {
        QFETCH(QString, path);
        REQUIRE_PICTURE(path);
        QImage full;
        QString fullError;
        try {
            full = loadPicture(path);
        } catch (const PictureError &e) {
            fullError = e.message();
        }
        const ShownSize fifth = ShownSize::exactly(full.isNull() ? QSize(16, 16)
                                                                 : QSize(qMax(1, full.width() / 5), qMax(1, full.height() / 5)));
        try {
            const LoadedPicture view = loadPictureForView(path, fifth);
            QCOMPARE(fullError, QString());
            QCOMPARE(view.natural, full.size());
            QVERIFY(view.sufficesFor(fifth));
        } catch (const PictureError &e) {
            QCOMPARE(e.message(), fullError);
        }
        prepareBackgroundDecoding();
        const LoadedPicture background = decodeInBackground(path, fifth, qint64(1) << 40);
        if (!fullError.isEmpty())
            QVERIFY2(background.isNull(), "shown from the background where the full decode is refused");
        else if (!background.isNull())
            QCOMPARE(background.natural, full.size());
    }

    // A PNG or TIFF shown smaller is decoded reduced by readers of our own, which stand in for the
    // full decode only where it would show the picture without a word more: every file is
    // refused as the full decode refuses it, in its words, and passes on the same complaints.
    // Corpus files (reductionSamples among the carried ones) and damage made on purpose; reduced
    // by 3, or as far as the file allows.
    void reducedDecodeAgreesWithFullDecode_data()
    {
        corpusRows([](const CorpusEntry &e) { return e.file.startsWith(QLatin1String("png/")) || e.file.startsWith(QLatin1String("tiff/")); });
        const QByteArray png = written(photoLike(QSize(90, 60), false), "png");
        const qsizetype idat = png.indexOf("IDAT");
        const qsizetype iend = png.indexOf("IEND");
        QByteArray crc = png;
        crc[idat + 4 + qFromBigEndian<quint32>(png.constData() + idat - 4)] ^= 0x55;
        QByteArray badText = pngChunk("tEXt", QByteArray("Comment\0damaged", 15));
        badText[badText.size() - 1] ^= 0x01;
        const QByteArray tiff = written(photoLike(QSize(90, 60), true), "tiff");
        // Profiles Qt's colour code gives up on (and says so): one whose header claims more bytes
        // than it has, and one whose primaries are of an unknown type, which libpng lets through.
        QImage profiled = photoLike(QSize(90, 60), false);
        profiled.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        QByteArray badProfile = profiled.colorSpace().iccProfile();
        QByteArray oddProfile = badProfile;
        for (qsizetype at = oddProfile.indexOf("XYZ ", 128); at >= 0; at = oddProfile.indexOf("XYZ ", at))
            oddProfile.replace(at, 4, "abcd");
        qToBigEndian<quint32>(quint32(badProfile.size() + 1000), badProfile.data());
        QByteArray tiffBadProfile = written(profiled, "tiff");
        const qsizetype profileAt = tiffBadProfile.indexOf("acsp") - 36;
        tiffBadProfile.replace(profileAt, 4, badProfile.left(4));
        const QList<std::pair<const char *, QByteArray>> made = {
            {"png, IDAT checksum wrong", crc},
            {"png, text chunk after the pixels with a wrong checksum", withChunkBefore(png, "IEND", badText)},
            {"png, cut in the pixels", png.left(idat + (iend - idat) * 2 / 3)},
            {"png, ends without the checksum of IEND", png.left(png.size() - 4)},
            {"png, ends before IEND", png.left(iend - 4)},
            {"png, pixel data longer than the picture",
             withChunkBefore(png, "IEND", pngChunk("IDAT", qCompress(QByteArray(5000, '\0')).mid(4)))},
            {"png, unknown critical chunk", withChunkBefore(png, "IDAT", pngChunk("ABCD", "x"))},
            {"png, gAMA out of range", withChunkBefore(png, "IDAT", pngChunk("gAMA", bigEndianWords({0})))},
            {"png, ICC profile Qt cannot use",
             withChunkBefore(png, "IDAT", pngChunk("iCCP", QByteArray("odd\0\0", 5) + qCompress(oddProfile).mid(4)))},
            {"tiff, ICC profile Qt cannot use", tiffBadProfile},
            {"tiff, cut in the pixels", tiff.left(tiff.size() * 2 / 3)},
            {"tiff, cut in the directory", tiff.left(tiff.size() - 40)},
        };
        for (const auto &[name, bytes] : made) {
            const QString file = QString::fromLatin1(name).replace(QLatin1String(", "), QLatin1String("-")).replace(
                                     QLatin1Char(' '), QLatin1Char('_'))
                                 + (QByteArray(name).startsWith("png") ? QStringLiteral(".png") : QStringLiteral(".tif"));
            QTest::newRow(name) << file << write(file, bytes) << QString();
        }
    }
    void reducedDecodeAgreesWithFullDecode()
    {
        QFETCH(QString, path);
        REQUIRE_PICTURE(path);
        const Heard full = decodeHere(path, ShownSize());
        const QSize natural = full.picture.natural;
        const ShownSize shown = ShownSize::exactly(
            natural.isValid() ? QSize(qMax(1, natural.width() / 3), qMax(1, natural.height() / 3)) : QSize(1, 1));
        const Heard reduced = decodeHere(path, shown);
        QCOMPARE(reduced.refusal, full.refusal);
        QCOMPARE(reduced.logged, full.logged);
        QCOMPARE(reduced.printed, full.printed);
        QCOMPARE(reduced.picture.natural, natural);
        QCOMPARE(reduced.picture.image.colorSpace(), full.picture.image.colorSpace());
        if (reduced.picture.reduced()) {
            QVERIFY(reduced.picture.sufficesFor(shown));
            // The pixels Qt's reader reads, averaged. A picture turned by its orientation tag is
            // averaged in the order stored, so its blocks lie elsewhere at the edges.
            if (QImageReader(path).transformation() == QImageIOHandler::TransformationNone) {
                const int factor = natural.width() / shown.of(natural).width();
                const Difference d = difference(reduced.picture.image, boxAveraged(full.picture.image, factor));
                qInfo("reduced to %dx%d, differing by %.2f on average, %d at most", reduced.picture.image.width(),
                      reduced.picture.image.height(), d.mean, d.largest);
                QVERIFY(d.largest <= 1);
            }
        } else {
            qInfo("decoded in full");
        }

        // The same through the loader, whose TIFF decoder runs in a helper.
        const QString refused = refusal(path);
        try {
            const LoadedPicture view = loadPictureForView(path, shown);
            QCOMPARE(refused, QString());
            QCOMPARE(view.natural, natural);
            QCOMPARE(view.image.size(), reduced.picture.image.size());
        } catch (const PictureError &e) {
            QCOMPARE(e.message(), refused);
        }
    }

    // A JPEG of a megapixel or more read by libjpeg at eighths of its size (3/8 and 6/8 here,
    // which Qt's reader cannot ask for) says what Qt's reader says of the file, in the same colour
    // space, and looks like Qt's picture made smaller; where libjpeg complains, Qt's reader reads
    // it after all.
    void jpegEighthsAgreeWithQtsReader_data()
    {
        corpusRows([](const CorpusEntry &e) { return e.file.startsWith(QLatin1String("jpeg/")); });
        // Large enough to be read at eighths.
        const QImage photo = photoLike(QSize(1280, 960), false);
        const QByteArray jpeg = written(photo, "jpeg");
        QImage profiled = photo;
        profiled.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        QByteArray junk = jpeg;
        junk.insert(junk.indexOf("\xff\xda") + 3000, QByteArray("\xff\xd3junk", 6));
        // Below the rows a first thread reads when two read the picture.
        QByteArray lowJunk = jpeg;
        lowJunk.insert(jpeg.size() * 9 / 10, QByteArray("\xff\xd3junk", 6));
        const QList<std::pair<const char *, QByteArray>> made = {
            {"jpeg, cut in the pixels", jpeg.left(jpeg.size() * 2 / 3)},
            {"jpeg, without its end marker", jpeg.left(jpeg.size() - 2)},
            {"jpeg, a stray marker in the pixels", junk},
            {"jpeg, a stray marker in the last rows", lowJunk},
            {"jpeg, progressive", written(photo, "jpeg", QImageIOHandler::TransformationNone, true)},
            {"jpeg, turned by its orientation tag", written(photo, "jpeg", QImageIOHandler::TransformationRotate90)},
            {"jpeg, mirrored by its orientation tag", written(photo, "jpeg", QImageIOHandler::TransformationMirror)},
            {"jpeg, grey", written(photo.convertToFormat(QImage::Format_Grayscale8), "jpeg")},
            {"jpeg, with a colour profile", written(profiled, "jpeg")},
        };
        for (const auto &[name, bytes] : made) {
            const QString file = QString::fromLatin1(name).replace(QLatin1String(", "), QLatin1String("-")).replace(
                                     QLatin1Char(' '), QLatin1Char('_'))
                                 + QStringLiteral(".jpg");
            QTest::newRow(name) << file << write(file, bytes) << QString();
        }
    }
    void jpegEighthsAgreeWithQtsReader()
    {
        QFETCH(QString, path);
        REQUIRE_PICTURE(path);
        const Heard full = decodeHere(path, ShownSize());
        // Sized by what the file claims, so that damaged files are read at eighths too.
        const QSize claimed = QImageReader(path).size();
        for (const double part : {0.3, 0.7}) {
            const ShownSize shown = ShownSize::exactly(
                claimed.isValid() ? QSize(qMax(1, int(claimed.width() * part)), qMax(1, int(claimed.height() * part)))
                                  : QSize(1, 1));
            const Heard reduced = decodeHere(path, shown);
            QCOMPARE(reduced.refusal, full.refusal);
            QCOMPARE(reduced.logged, full.logged);
            QCOMPARE(reduced.printed, full.printed);
            // Read by two threads where the file allows: the very same pixels and words.
            PictureLoadLimits bothCores;
            bothCores.decodeThreads = 2;
            const Heard twoThreads = decodeHere(path, shown, bothCores);
            QCOMPARE(twoThreads.refusal, reduced.refusal);
            QCOMPARE(twoThreads.logged, reduced.logged);
            QCOMPARE(twoThreads.printed, reduced.printed);
            QCOMPARE(twoThreads.picture.image, reduced.picture.image);
            QCOMPARE(reduced.picture.natural, full.picture.natural);
            QCOMPARE(reduced.picture.image.colorSpace(), full.picture.image.colorSpace());
            if (reduced.picture.reduced()) {
                QVERIFY(reduced.picture.sufficesFor(shown));
                const QSize natural = reduced.picture.natural;
                if (qint64(natural.width()) * natural.height() < 1'000'000)
                    continue; // reduced by Qt's reader, as before
                // Two ways of making noise smaller differ by a few levels; a turn, a mirror or
                // swapped channels by tens.
                const QImage like = full.picture.image.scaled(reduced.picture.image.size(), Qt::IgnoreAspectRatio,
                                                              Qt::SmoothTransformation);
                const Difference d = difference(reduced.picture.image, like);
                qInfo("%.1f: %dx%d, differing by %.2f on average, %d at most", part, reduced.picture.image.width(),
                      reduced.picture.image.height(), d.mean, d.largest);
                QVERIFY(d.mean < 6);
            }
        }
    }

    // A big plain JPEG from a file on disk is read by two threads when the decode may take two
    // threads (the agreement above would hold just as well if it never were).
    void bigJpegIsReadByTwoThreads()
    {
        const QString path = write(QStringLiteral("two-threads.jpg"), written(photoLike(QSize(1280, 960), false), "jpeg"));
        PictureLoadLimits bothCores;
        bothCores.decodeThreads = 2;
        const ShownSize shown = ShownSize::exactly(QSize(384, 288));
        const int before = JpegReduce::secondThreadsStartedForTesting();
        const Heard twoThreads = decodeHere(path, shown, bothCores);
        QCOMPARE(JpegReduce::secondThreadsStartedForTesting(), before + 1);
        QCOMPARE(twoThreads.picture.image, decodeHere(path, shown).picture.image);
    }

    // What the header walk reads of a JPEG is what libjpeg will take: the scans, counted no
    // further than just past the limit, and the coefficients it keeps for a picture whose pixels
    // come in several scans; nothing for what is not a JPEG or breaks off before its first scan.
    void headerWalkReadsWhatLibjpegWillTake_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("scans");
        QTest::addColumn<qint64>("coefficientBytes");
        const QImage photo = photoLike(QSize(1280, 960), false);
        const QByteArray progressive = written(photo, "jpeg", {}, true);
        const QByteArray baseline = written(photo, "jpeg");
        const QByteArray grey = written(photo.convertToFormat(QImage::Format_Grayscale8), "jpeg", {}, true);
        // Blocks of 64 coefficients of two bytes each.
        QTest::newRow("progressive grey 1280 x 960: 160 x 120 blocks")
            << grey << 6 << qint64(160 * 120) * 128;
        QTest::newRow("progressive colour, chroma halved both ways: 160 x 120 + 2 x 80 x 60 blocks")
            << progressive << 10 << qint64(160 * 120 + 2 * 80 * 60) * 128;
        QTest::newRow("a few hundred bytes claiming 15000 x 15000, colour in full: 1.35 GB")
            << claiming(written(photoLike(QSize(16, 16), false), "jpeg", {}, true), QSize(15000, 15000)) << 10
            << qint64(3) * 1875 * 1875 * 128;
        // 150 x 103 at 2 x 2 and 1 x 1: 20 x 14 blocks of luma (whole groups of two), 10 x 7 of each chroma.
        QFile sampleFile(sample(jpegWithFourteenScans));
        QTest::newRow("sample with fourteen scans")
            << (sampleFile.open(QIODevice::ReadOnly) ? sampleFile.readAll() : QByteArray()) << 14
            << qint64(20 * 14 + 2 * 10 * 7) * 128;
        QTest::newRow("scan bomb, counted to just past the limit")
            << withScans(progressive, 1000) << JpegBounds::kMaxScans + 1 << qint64(160 * 120 + 2 * 80 * 60) * 128;
        QTest::newRow("baseline: one scan, no buffers") << baseline << 1 << qint64(0);
        QTest::newRow("baseline with scans after its first, which libjpeg never reads")
            << withScans(baseline, 50) << 1 << qint64(0);
        QTest::newRow("cut before its first scan") << grey.left(grey.indexOf("\xff\xda")) << 0 << qint64(0);
        QTest::newRow("a PNG") << written(photo, "png") << 0 << qint64(0);
    }
    void headerWalkReadsWhatLibjpegWillTake()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(buffer.seek(3));
        const JpegBounds::Layout layout = JpegBounds::walk(buffer);
        QCOMPARE(buffer.pos(), qint64(3));
        QTEST(layout.scans, "scans");
        QTEST(layout.coefficientBytes, "coefficientBytes");
    }

    // On damaged files too the walk counts no fewer scans than libjpeg takes in, so that no file
    // the walk lets through is stopped by libjpeg's own limit and then read in full by Qt's
    // reader: a bomb just past the limit, its bytes changed, cut and overwritten at random.
    void headerWalkCountsAsLibjpegOnDamage()
    {
        const QByteArray bomb = withScans(written(photoLike(QSize(64, 48), false), "jpeg", {}, true),
                                          JpegBounds::kMaxScans + 4);
        QRandomGenerator random(11);
        int checked = 0;
        for (int i = 0; i < 4000; ++i) {
            QByteArray damaged = bomb;
            for (int edits = 1 + int(random.bounded(6)); edits > 0; --edits) {
                const int at = int(random.bounded(damaged.size()));
                const int how = int(random.bounded(3));
                if (how == 0)
                    damaged[at] = char(random.bounded(256));
                else if (how == 1)
                    damaged[at] = char(0xFF);
                else
                    damaged.remove(at, int(random.bounded(40)));
            }
            const int scans = JpegBounds::walk(damaged).scans;
            if (scans == 0 || scans > JpegBounds::kMaxScans)
                continue;
            ++checked;
            QBuffer buffer(&damaged);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            try {
                JpegReduce::read(buffer, 8, {}, qint64(1) << 30);
            } catch (const PictureError &e) {
                QFAIL(qPrintable(QStringLiteral("the walk counted %1 scans, libjpeg says: %2").arg(scans).arg(e.message())));
            }
        }
        // Most damage leaves the count at or under the limit.
        QVERIFY2(checked > 1000, qPrintable(QString::number(checked)));
    }

    // A JPEG whose decode would cost more than the bounds allow is refused in the loader's words
    // before a reader starts on it, on every road a JPEG takes: in full by Qt's reader, reduced by
    // libjpeg with one thread or two. Each decode runs with little more address space than the
    // process holds already, so that one that went for what the file claims would fail in other
    // words. A file at the bounds loads as Qt's reader reads it. The memory counted is libjpeg's
    // and the picture's as decoded, so a picture shown reduced may need less than in full.
    void jpegPastTheBoundsIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("limitMB");
        QTest::addColumn<QString>("refusal"); // in full; empty: it loads
        QTest::addColumn<QString>("reducedRefusal");
        const QByteArray photo = written(photoLike(QSize(1280, 960), false), "jpeg", {}, true);
        // Coefficients 3 MB (two bytes each for a pixel and two half chromas), the picture 4 MB
        // in full and 2.25 MB at 6/8.
        const QByteArray square = written(photoLike(QSize(1024, 1024), false), "jpeg", {}, true);
        const qint64 mb = 1024 * 1024;
        const QString scans = JpegBounds::tooManyScansMessage();
        const QString memory = JpegBounds::tooMuchMemoryMessage(1024 * mb);
        QTest::newRow("a few hundred bytes claiming 15000 x 15000")
            << claiming(written(photoLike(QSize(16, 16), false), "jpeg", {}, true), QSize(15000, 15000)) << 1024
            << memory << memory;
        QTest::newRow("scan bomb: the last scan a thousand times")
            << withScans(photo, 1000) << 1024 << scans << scans;
        QTest::newRow("one scan past the limit")
            << withScans(photo, JpegBounds::kMaxScans + 1) << 1024 << scans << scans;
        QTest::newRow("scans at the limit") << withScans(photo, JpegBounds::kMaxScans) << 1024 << QString() << QString();
        QTest::newRow("memory at the limit in full") << square << 7 << QString() << QString();
        QTest::newRow("memory a megabyte short in full, enough reduced")
            << square << 6 << JpegBounds::tooMuchMemoryMessage(6 * mb) << QString();
        QTest::newRow("memory short either way")
            << square << 5 << JpegBounds::tooMuchMemoryMessage(5 * mb) << JpegBounds::tooMuchMemoryMessage(5 * mb);
        QFile sampleFile(sample(jpegWithFourteenScans));
        QTest::newRow("progressive photo with fourteen scans")
            << (sampleFile.open(QIODevice::ReadOnly) ? sampleFile.readAll() : QByteArray()) << 1024 << QString()
            << QString();
    }
    void jpegPastTheBoundsIsRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, limitMB);
        QFETCH(QString, refusal);
        QFETCH(QString, reducedRefusal);
        QVERIFY(!bytes.isEmpty());
        const QString path = write(QStringLiteral("bounds.jpg"), bytes);
        PictureLoadLimits limits;
        limits.allocationLimitMB = limitMB;
        QImageReader qtReader(path);
        qtReader.setAutoTransform(true);
        const QImage asQtReads = refusal.isEmpty() ? qtReader.read() : QImage();
        const QSize shownReduced(700, 700); // at 6/8 by libjpeg
        for (const ShownSize &shown : {ShownSize(), ShownSize::exactly(shownReduced)}) {
            for (const int threads : {1, 2}) {
                limits.decodeThreads = threads;
                Heard heard;
                {
                    const AddressSpaceCap cap(512 * 1024 * 1024);
                    QCOMPARE(cap.isSet(), AddressSpaceCap::available());
                    heard = decodeHere(path, shown, limits);
                }
                const QString expected = shown.isNatural() ? refusal : reducedRefusal;
                const QByteArray road = (shown.isNatural() ? QByteArray("in full") : QByteArray("reduced"))
                                        + QByteArray(threads == 2 ? ", two threads" : ", one thread");
                QVERIFY2(heard.refusal == expected, road + ": " + heard.refusal.toUtf8());
                QCOMPARE(heard.picture.isNull(), !expected.isEmpty());
                if (shown.isNatural() && expected.isEmpty())
                    QCOMPARE(heard.picture.image, asQtReads);
            }
            // And as the window asks for it, wherever the loader has it decoded.
            QString asked;
            try {
                loadPictureForView(path, shown, limits);
            } catch (const PictureError &e) {
                asked = e.message();
            }
            QCOMPARE(asked, shown.isNatural() ? refusal : reducedRefusal);
        }
    }

    // libjpeg's readers hold to the bounds themselves, should a file ever get past the header
    // walk: one thread or two stop the decode, and the file is refused in the same words rather
    // than declined, so that Qt's reader never decodes it again.
    void libjpegStopsAtTheBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("refusal");
        const qint64 mb = 1024 * 1024;
        QTest::newRow("scan bomb")
            << withScans(written(photoLike(QSize(1280, 960), false), "jpeg", {}, true), 1000) << 1024 * mb
            << JpegBounds::tooManyScansMessage();
        // 2 MB of coefficients; the picture at 6/8 takes 0.6 MB.
        QTest::newRow("coefficients past the memory")
            << written(photoLike(QSize(1024, 1024), false).convertToFormat(QImage::Format_Grayscale8), "jpeg", {}, true)
            << mb << JpegBounds::tooMuchMemoryMessage(mb);
    }
    void libjpegStopsAtTheBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, refusal);
        const QString path = write(QStringLiteral("bounds-libjpeg.jpg"), bytes);
        for (const int threads : {1, 2}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString heard;
            try {
                const QImage image = JpegReduce::read(file, 6, {}, maxBytes, {}, threads);
                heard = image.isNull() ? QStringLiteral("declined") : QStringLiteral("decoded");
            } catch (const PictureError &e) {
                heard = e.message();
            }
            QCOMPARE(heard, refusal);
        }
    }

    // A picture the full decode may not allocate is not decoded reduced either: refused in the
    // same words, or shown by the same reader that shows it in full.
    void reducedDecodeKeepsTheAllocationLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("limitMB");
        QTest::addColumn<bool>("reduces");
        const QImage opaque = photoLike(QSize(1024, 1024), false); // 4 MB at 8 bits a channel
        const QImage deep = opaque.convertToFormat(QImage::Format_RGBX64); // 8 MB at 16
        for (const char *format : {"png", "tiff"}) {
            const QString kind = QString::fromLatin1(format);
            const QString file = QStringLiteral("limit.") + kind;
            QTest::newRow(qPrintable(kind + QStringLiteral(", 8 bits, over")))
                << file << written(opaque, format) << 3 << false;
            QTest::newRow(qPrintable(kind + QStringLiteral(", 8 bits, just in")))
                << file << written(opaque, format) << 4 << true;
            QTest::newRow(qPrintable(kind + QStringLiteral(", 16 bits, over")))
                << file << written(deep, format) << 7 << false;
            QTest::newRow(qPrintable(kind + QStringLiteral(", 16 bits, just in")))
                << file << written(deep, format) << 8 << true;
        }
    }
    void reducedDecodeKeepsTheAllocationLimit()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, limitMB);
        const QString path = write(name, bytes);
        PictureLoadLimits limits;
        limits.allocationLimitMB = limitMB;
        const Heard full = decodeHere(path, ShownSize(), limits);
        const Heard reduced = decodeHere(path, ShownSize::exactly(QSize(256, 256)), limits);
        qInfo("%s", full.refusal.isEmpty() ? "shown" : qPrintable(full.refusal));
        QCOMPARE(reduced.refusal, full.refusal);
        QCOMPARE(reduced.logged, full.logged);
        QCOMPARE(reduced.printed, full.printed);
        QCOMPARE(reduced.picture.natural, full.picture.natural);
        QTEST(reduced.picture.reduced(), "reduces");
    }

    // The reduced picture of each kind of PNG and TIFF looks as the full one scaled smoothly does.
    void reducedPictureLooksLikeSmoothScale_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("natural");
        const QSize size(300, 200);
        const QImage opaque = photoLike(size, false);
        const QImage alpha = photoLike(size, true);
        QImage withProfile = opaque;
        withProfile.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        const QImage paletteWithAlpha = alpha.convertToFormat(QImage::Format_Indexed8);
        const QByteArray png = written(opaque, "png");
        for (const char *format : {"png", "tiff"}) {
            const QString kind = QString::fromLatin1(format);
            const QString file = QStringLiteral("kind.") + kind;
            auto add = [&](const char *what, const QByteArray &bytes, QSize natural = QSize(300, 200)) {
                QTest::newRow(qPrintable(kind + QStringLiteral(", ") + QLatin1String(what))) << file << bytes << natural;
            };
            add("RGB", written(opaque, format));
            add("RGBA", written(alpha, format));
            add("grey", written(opaque.convertToFormat(QImage::Format_Grayscale8), format));
            add("16-bit grey", written(opaque.convertToFormat(QImage::Format_Grayscale16), format));
            add("16-bit RGB", written(opaque.convertToFormat(QImage::Format_RGBX64), format));
            add("16-bit RGBA", written(alpha.convertToFormat(QImage::Format_RGBA64), format));
            add("palette", written(opaque.convertToFormat(QImage::Format_Indexed8), format));
            add("palette with alpha", written(paletteWithAlpha, format));
            add("black and white", written(opaque.convertToFormat(QImage::Format_Mono), format));
            add("ICC profile", written(withProfile, format));
        }
        QTest::newRow("png, gAMA and cHRM")
            << QStringLiteral("gamma.png")
            << withChunkBefore(withChunkBefore(png, "IDAT", pngChunk("gAMA", bigEndianWords({55555}))), "IDAT",
                               pngChunk("cHRM", bigEndianWords({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})))
            << size;
        QTest::newRow("png, sRGB") << QStringLiteral("srgb.png")
                                   << withChunkBefore(png, "IDAT", pngChunk("sRGB", QByteArray(1, '\0'))) << size;
        const QList<std::pair<const char *, QImageIOHandler::Transformations>> turns = {
            {"mirrored", QImageIOHandler::TransformationMirror},
            {"turned a half", QImageIOHandler::TransformationRotate180},
            {"turned right", QImageIOHandler::TransformationRotate90},
            {"turned left", QImageIOHandler::TransformationRotate270},
            {"flipped and turned", QImageIOHandler::TransformationFlipAndRotate90},
        };
        for (const auto &[what, turn] : turns)
            QTest::newRow(qPrintable(QStringLiteral("tiff, ") + QLatin1String(what)))
                << QStringLiteral("turned.tiff") << written(alpha, "tiff", turn)
                << (turn & QImageIOHandler::TransformationRotate90 ? size.transposed() : size);
    }
    void reducedPictureLooksLikeSmoothScale()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, natural);
        QVERIFY(!bytes.isEmpty());
        const QString path = write(name, bytes);
        const Heard full = decodeHere(path, ShownSize());
        QCOMPARE(full.picture.natural, natural);
        // Fitted into a view that shows it at a quarter (beside the margin): reduced by 4.
        const ShownSize shown = ShownSize::fittedInto(natural / 4 + QSize(8, 8));
        const Heard reduced = decodeHere(path, shown);
        QCOMPARE(reduced.refusal, QString());
        QCOMPARE(reduced.picture.natural, natural);
        QCOMPARE(reduced.picture.image.size(), QSize((natural.width() + 3) / 4, (natural.height() + 3) / 4));
        QCOMPARE(reduced.picture.image.colorSpace(), full.picture.image.colorSpace());
        QCOMPARE(reduced.picture.image.hasAlphaChannel(), full.picture.image.hasAlphaChannel());
        const Difference d = difference(reduced.picture.image, smoothlyScaled(full.picture.image, reduced.picture.image.size()));
        QVERIFY2(d.mean < 1 && d.largest <= 3, qPrintable(QStringLiteral("differing by %1 on average, %2 at most")
                                                             .arg(d.mean).arg(d.largest)));

        // Through the loader, which decodes a TIFF in a helper and converts the colours.
        LoadedPicture view;
        try {
            view = loadPictureForView(path, shown);
        } catch (const PictureError &e) {
            QFAIL(qPrintable(QStringLiteral("refused: ") + e.message()));
        }
        QVERIFY(view.reduced());
        QCOMPARE(view.natural, natural);
        QCOMPARE(view.image.size(), reduced.picture.image.size());
    }

    void jpegDecodedForViewIsReducedAndUpright()
    {
        const QString path = write(QStringLiteral("turned-large.jpg"), jpegTurnedQuarter(testPattern(800, 240)));
        const ShownSize small = ShownSize::exactly(QSize(50, 150));
        const LoadedPicture view = loadPictureForView(path, small);
        QCOMPARE(view.natural, QSize(240, 800));
        QVERIFY(view.reduced());
        QVERIFY(view.image.height() > view.image.width()); // turned like the full picture
        QVERIFY(view.image.width() >= 50 && view.image.height() >= 150);
        QVERIFY(view.image.width() <= 120); // the decoder's own reduction, at least a half
        prepareBackgroundDecoding();
        const LoadedPicture background = decodeInBackground(path, small, qint64(1) << 40);
        QCOMPARE(background.natural, view.natural);
        QCOMPARE(background.image.size(), view.image.size());
        // A view at natural size or larger gets the full picture.
        const LoadedPicture natural = loadPictureForView(path, ShownSize());
        QVERIFY(!natural.reduced());
        QCOMPARE(natural.image.size(), QSize(240, 800));
        QVERIFY(decodeInBackground(path, small, 100).isNull()); // over the memory allowed
    }

    void exifOrientationTurnsJpegUpright()
    {
        const QImage image = loadPicture(write(QStringLiteral("turned.jpg"), jpegTurnedQuarter(testPattern(60, 20))));
        QCOMPARE(image.size(), QSize(20, 60));
    }

    void multiFrameGifShowsFirstFrame()
    {
        const QString path = sample(animatedGif);
        REQUIRE_PICTURE(path);
        QImageReader reader(path);
        const QImage first = reader.read();
        QVERIFY(reader.imageCount() > 1 || reader.supportsAnimation());
        QCOMPARE(loadPicture(path).convertToFormat(QImage::Format_ARGB32),
                 first.convertToFormat(QImage::Format_ARGB32));
    }

    void metafileOverTimeIsStopped()
    {
        const QString path = sample(largeEmf);
        REQUIRE_PICTURE(path);
        PictureLoadLimits limits;
        limits.metafileTimeoutMs = 0; // no helper can start, convert and draw in no time at all
        try {
            loadPicture(path, limits);
            QFAIL("loaded despite the time limit");
        } catch (const PictureError &e) {
            QVERIFY2(e.message().contains(QLatin1String("longer than")), qPrintable(e.message()));
        }
    }

    void metafileOverMemoryIsRefused()
    {
        const QString path = sample(largeEmf);
        REQUIRE_PICTURE(path);
        PictureLoadLimits limits;
        limits.metafileMemoryBytes = 128LL * 1024 * 1024; // less than its canvas alone needs
        try {
            loadPicture(path, limits);
            QFAIL("loaded despite the memory limit");
        } catch (const PictureError &e) {
            QVERIFY(!e.message().isEmpty());
            qInfo("%s", qPrintable(e.message()));
        }
    }

    void metafileWithImpossibleFrameIsRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("emf") << emfWithImpossibleFrame;
        QTest::newRow("wmf") << wmfWithImpossibleFrame;
    }
    void metafileWithImpossibleFrameIsRefused()
    {
        QFETCH(QString, file);
        const QString path = sample(file);
        REQUIRE_PICTURE(path);
        QVERIFY(refusal(path).contains(QLatin1String("impossible size")));
    }
};

QTEST_GUILESS_MAIN(TestPictureLoader)
#include "tst_pictureloader.moc"
