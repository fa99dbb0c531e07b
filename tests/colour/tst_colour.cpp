// Pictures painted in the display's colours: each kind's profile is found and the painted pixel
// is what lcms itself makes of the stored colour; pictures without colour information, and with
// damaged profiles, stay exactly as decoded on an sRGB display.
#include "app/mainform.h"
#include "common/fixture.h"
#include "common/testpictures.h"
#include "colour/colour.h"
#include "confined/pictureloader.h"
#include "decode/png/pngreduce.h"
#include "view/picturewidget.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <lcms2.h>
#include <xcb/xcb.h>
#include <zlib.h>

namespace {

QByteArray savedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile with straight-line curves: dark 16-bit values keep apart what 8 bits merge.
QByteArray linearProfile(const cmsCIExyYTRIPLE &primaries)
{
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve *line = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *curves[3] = {line, line, line};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(line);
    cmsSetProfileVersion(profile, 2.1);
    return savedProfile(profile);
}

QByteArray linearGreyProfile()
{
    cmsToneCurve *line = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), line);
    cmsFreeToneCurve(line);
    cmsSetProfileVersion(profile, 2.1);
    return savedProfile(profile);
}

const cmsCIExyYTRIPLE kSrgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
const cmsCIExyYTRIPLE kWidePrimaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};

// What lcms makes of one stored colour, for a display with profile display (empty: sRGB).
QRgb lcmsColour(const QByteArray &from, cmsUInt32Number format, const void *pixel, const QByteArray &display = {})
{
    cmsHPROFILE in = from.isEmpty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(from.constData(), cmsUInt32Number(from.size()));
    cmsHPROFILE out = display.isEmpty() ? cmsCreate_sRGBProfile()
                                        : cmsOpenProfileFromMem(display.constData(), cmsUInt32Number(display.size()));
    const bool tables = cmsIsTag(in, cmsSigAToB0Tag);
    cmsHTRANSFORM t = cmsCreateTransform(in, format, out, TYPE_RGB_8, tables ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC,
                                         tables ? 0 : cmsFLAGS_BLACKPOINTCOMPENSATION);
    uchar rgb[3] = {0, 0, 0};
    if (t)
        cmsDoTransform(t, pixel, rgb, 1);
    if (t)
        cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

QRgb lcmsColour(const QByteArray &from, QRgb stored, const QByteArray &display = {})
{
    const uchar rgb[3] = {uchar(qRed(stored)), uchar(qGreen(stored)), uchar(qBlue(stored))};
    return lcmsColour(from, TYPE_RGB_8, rgb, display);
}

bool near(QRgb a, QRgb b, int tolerance = 2)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        qFatal("could not encode a %s", format);
    return bytes;
}

QImage filled(QSize size, QImage::Format format, QColor colour, const QByteArray &icc = {})
{
    QImage image(size, format);
    image.fill(colour);
    if (!icc.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(icc));
    return image;
}

// A profile in APP2 markers right after the start, split into parts as large files are.
QByteArray withJpegProfile(const QByteArray &jpeg, const QByteArray &icc, int parts)
{
    QByteArray markers;
    const qsizetype step = (icc.size() + parts - 1) / parts;
    for (int i = 0; i < parts; ++i) {
        const QByteArray part = icc.mid(i * step, step);
        const int length = 2 + 14 + int(part.size());
        markers += QByteArrayLiteral("\xFF\xE2");
        markers += char(length >> 8);
        markers += char(length & 0xFF);
        markers += QByteArrayLiteral("ICC_PROFILE\0");
        markers += char(i + 1);
        markers += char(parts);
        markers += part;
    }
    return jpeg.left(2) + markers + jpeg.mid(2);
}

QByteArray bigEndian(quint32 v)
{
    QByteArray bytes;
    for (int shift : {24, 16, 8, 0})
        bytes += char(v >> shift);
    return bytes;
}

// Chunks right after the header chunk, where colour chunks belong.
QByteArray withPngChunks(const QByteArray &png, const QByteArray &chunks)
{
    return png.left(33) + chunks + png.mid(33);
}

QByteArray iccpChunk(const QByteArray &packed)
{
    return pngChunk("iCCP", QByteArrayLiteral("profile\0\0") + packed);
}

QByteArray zlibPacked(const QByteArray &data)
{
    QByteArray packed(int(compressBound(uLong(data.size()))), '\0');
    uLongf size = uLongf(packed.size());
    compress(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
             uLong(data.size()));
    packed.resize(qsizetype(size));
    return packed;
}

// A grey PNG with alpha, which Qt can neither write nor describe with a grey profile: the left
// half opaque, the right half at the given alpha.
QByteArray greyAlphaPng(QSize size, uchar grey, uchar alpha, const QByteArray &icc)
{
    QByteArray header = bigEndian(quint32(size.width())) + bigEndian(quint32(size.height()));
    header += QByteArray("\x08\x04\x00\x00\x00", 5); // 8 bits, grey and alpha
    QByteArray rows;
    for (int y = 0; y < size.height(); ++y) {
        rows += char(0); // no filter
        for (int x = 0; x < size.width(); ++x) {
            rows += char(grey);
            rows += char(x < size.width() / 2 ? 255 : alpha);
        }
    }
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
           + pngChunk("iCCP", QByteArray("grey\0\0", 6) + zlibPacked(icc)) + pngChunk("IDAT", zlibPacked(rows))
           + pngChunk("IEND", {});
}

void putLittle(QByteArray &bytes, quint32 v, int size = 4)
{
    for (int i = 0; i < size; ++i)
        bytes += char(v >> (8 * i));
}

// A 24-bit BMP with a version 5 header and the profile after the pixels.
QByteArray bmpV5(QSize size, QRgb colour, const QByteArray &icc)
{
    const int rowBytes = (size.width() * 3 + 3) & ~3;
    const quint32 pixelBytes = quint32(rowBytes * size.height());
    QByteArray bytes("BM");
    putLittle(bytes, 14 + 124 + pixelBytes + quint32(icc.size()));
    putLittle(bytes, 0);
    putLittle(bytes, 14 + 124);
    putLittle(bytes, 124);
    putLittle(bytes, quint32(size.width()));
    putLittle(bytes, quint32(size.height()));
    putLittle(bytes, 1, 2);
    putLittle(bytes, 24, 2);
    putLittle(bytes, 0); // uncompressed
    putLittle(bytes, pixelBytes);
    putLittle(bytes, 2835);
    putLittle(bytes, 2835);
    putLittle(bytes, 0);
    putLittle(bytes, 0);
    for (int i = 0; i < 4; ++i)
        putLittle(bytes, 0); // masks
    putLittle(bytes, 0x4D424544); // 'MBED': the profile is in the file
    bytes += QByteArray(36 + 12, '\0'); // end points, gammas
    putLittle(bytes, 4); // intent: pictures
    putLittle(bytes, 124 + pixelBytes);
    putLittle(bytes, quint32(icc.size()));
    putLittle(bytes, 0);
    for (int y = 0; y < size.height(); ++y) {
        QByteArray row;
        for (int x = 0; x < size.width(); ++x)
            row += QByteArray(1, char(qBlue(colour))) + char(qGreen(colour)) + char(qRed(colour));
        row.resize(rowBytes, '\0');
        bytes += row;
    }
    return bytes + icc;
}

QByteArray icoOfPng(const QByteArray &png, QSize size)
{
    QByteArray bytes;
    putLittle(bytes, 0, 2);
    putLittle(bytes, 1, 2);
    putLittle(bytes, 1, 2);
    bytes += char(size.width());
    bytes += char(size.height());
    bytes += char(0);
    bytes += char(0);
    putLittle(bytes, 1, 2);
    putLittle(bytes, 32, 2);
    putLittle(bytes, quint32(png.size()));
    putLittle(bytes, 22);
    return bytes + png;
}

// An EXIF block saying the picture is to be turned a quarter clockwise to stand upright.
QByteArray turnedQuarter(const QByteArray &jpeg)
{
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0", 14);
    putLittle(exif, 1, 2);
    putLittle(exif, 0x0112, 2); // orientation
    putLittle(exif, 3, 2);      // a short
    putLittle(exif, 1);
    putLittle(exif, 6);
    putLittle(exif, 0);
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

QRgb paintedAt(PictureWidget *view, QPoint at)
{
    return view->grab().toImage().pixel(at);
}

// The main window showing the one picture of a folder, at its natural size (the first run's
// keep-size mode), as a person starts it on that folder.
Tmainform &showOnly(WindowFixture &fx, const QString &name, const QByteArray &bytes)
{
    const QString dir = fx.home.filePath(QStringLiteral("pictures"));
    QDir().mkpath(dir);
    writeBytes(dir + QLatin1Char('/') + name, bytes);
    Tmainform &m = fx.start({dir});
    if (!QTest::qWaitFor([&] { return m.Image->hasPicture(); }))
        setUpFailed("the picture was not shown");
    return m;
}

// The display's profile set for one test and put back.
struct DisplayProfileFor {
    explicit DisplayProfileFor(const QByteArray &icc) { Colour::setDisplayProfile(icc); }
    ~DisplayProfileFor() { Colour::setDisplayProfile({}); }
};

} // namespace

class TestColour : public QObject {
    Q_OBJECT

private slots:
    void paintedAsLcmsConverts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("JPEG, Adobe RGB profile") << "jpeg";
        QTest::newRow("JPEG of 1.2 megapixels, Adobe RGB profile") << "jpeg-large";
        QTest::newRow("JPEG, grey profile in two markers") << "jpeg-grey";
        QTest::newRow("PNG, Adobe RGB profile") << "png";
        QTest::newRow("PNG, 16 bits, straight-line profile") << "png16";
        QTest::newRow("PNG, gAMA and cHRM without a profile") << "png-chunks";
        QTest::newRow("TIFF, Adobe RGB profile") << "tiff";
        QTest::newRow("TIFF, 16 bits, straight-line profile") << "tiff16";
        QTest::newRow("BMP version 5, Adobe RGB profile") << "bmp";
        QTest::newRow("icon with a PNG entry, Adobe RGB profile") << "ico";
        QTest::newRow("CMYK JPEG, Adobe's inverted inks, profile in three markers") << "cmyk-adobe";
        QTest::newRow("CMYK JPEG without a profile: the standard one") << "cmyk-plain";
    }

    void paintedAsLcmsConverts()
    {
        QFETCH(QString, kind);
        const QByteArray a98 = carriedProfile("a98");
        const QColor colour(200, 60, 30);
        const QSize size(40, 30);
        QString name;
        QByteArray bytes;
        // Where the stored colour comes from: known, or read back from a lossy file.
        std::function<QRgb(const QString &path)> expected;
        auto rgbFromStored = [](const QByteArray &icc) {
            return [icc](const QString &path) { return lcmsColour(icc, loadPicture(path).pixel(5, 5)); };
        };
        if (kind == "jpeg" || kind == "jpeg-large") {
            name = "photo.jpg";
            bytes = encoded(filled(kind == "jpeg" ? size : QSize(1200, 1000), QImage::Format_RGB32, colour, a98), "JPEG", 95);
            expected = rgbFromStored(a98);
        } else if (kind == "jpeg-grey") {
            // A straight-line grey: Ghostscript's grey profile has sRGB's curve and would hide a miss.
            const QByteArray grey = linearGreyProfile();
            name = "grey.jpg";
            bytes = withJpegProfile(encoded(filled(size, QImage::Format_Grayscale8, QColor(90, 90, 90)), "JPEG", 95), grey, 2);
            expected = [grey](const QString &path) {
                const uchar stored = uchar(qRed(loadPicture(path).pixel(5, 5)));
                return lcmsColour(grey, TYPE_GRAY_8, &stored);
            };
        } else if (kind == "png") {
            name = "picture.png";
            bytes = encoded(filled(size, QImage::Format_RGB32, colour, a98), "PNG");
            expected = [=](const QString &) { return lcmsColour(a98, colour.rgb()); };
        } else if (kind == "png16" || kind == "tiff16") {
            // 0x60 of 0xFFFF is 0 in eight bits but 5 once converted from sixteen.
            const QByteArray line = linearProfile(kSrgbPrimaries);
            const quint16 stored[3] = {0x0060, 0x8000, 0xC000};
            name = kind == "png16" ? "deep.png" : "deep.tif";
            bytes = encoded(filled(size, QImage::Format_RGBX64, QColor::fromRgba64(stored[0], stored[1], stored[2]), line),
                            kind == "png16" ? "PNG" : "TIFF");
            expected = [=](const QString &) { return lcmsColour(line, TYPE_RGB_16, stored); };
        } else if (kind == "png-chunks") {
            // Straight-line curves (gamma 1) and wide green: far from sRGB, so a missed chunk shows.
            name = "chunks.png";
            QByteArray chromaticities;
            for (double v : {0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06})
                chromaticities += bigEndian(quint32(qRound(v * 100000)));
            bytes = withPngChunks(encoded(filled(size, QImage::Format_RGB32, colour), "PNG"),
                                  pngChunk("gAMA", bigEndian(100000)) + pngChunk("cHRM", chromaticities));
            const QByteArray described = linearProfile(kWidePrimaries);
            expected = [=](const QString &) { return lcmsColour(described, colour.rgb()); };
        } else if (kind == "tiff") {
            name = "picture.tif";
            bytes = encoded(filled(size, QImage::Format_RGB32, colour, a98), "TIFF");
            expected = [=](const QString &) { return lcmsColour(a98, colour.rgb()); };
        } else if (kind == "bmp") {
            name = "picture.bmp";
            bytes = bmpV5(size, colour.rgb(), a98);
            expected = [=](const QString &) { return lcmsColour(a98, colour.rgb()); };
        } else if (kind == "ico") {
            name = "icon.ico";
            bytes = icoOfPng(encoded(filled(QSize(32, 32), QImage::Format_ARGB32, colour, a98), "PNG"), QSize(32, 32));
            expected = [=](const QString &) { return lcmsColour(a98, colour.rgb()); };
        } else if (kind == "cmyk-adobe" || kind == "cmyk-plain") {
            const bool adobe = kind == "cmyk-adobe";
            const uchar inks[4] = {20, 160, 200, 40};
            uchar stored[4];
            for (int i = 0; i < 4; ++i)
                stored[i] = adobe ? uchar(255 - inks[i]) : inks[i];
            const QByteArray cmyk = adobe ? carriedProfile("default_cmyk") : Colour::standardCmykProfile();
            QVERIFY2(!cmyk.isEmpty(), "the standard CMYK profile is missing: install libgs-common");
            name = "print.jpg";
            bytes = cmykJpeg(size, stored, adobe, adobe ? cmyk : QByteArray());
            expected = [=](const QString &) { return lcmsColour(cmyk, TYPE_CMYK_8, inks); };
        }

        WindowFixture fx;
        Tmainform &m = showOnly(fx, name, bytes);
        QVERIFY(m.Image->hasPicture());
        const QString path = fx.home.filePath(QStringLiteral("pictures/") + name);
        const QRgb want = expected(path);
        QCOMPARE(m.w, m.Image->naturalSize().width());
        for (QPoint at : {QPoint(5, 5), QPoint(m.Image->width() - 3, m.Image->height() - 3)}) {
            const QRgb got = paintedAt(m.Image, at);
            QVERIFY2(near(got, want), qPrintable(QStringLiteral("painted %1, lcms gives %2").arg(rgbText(got), rgbText(want))));
        }
        QVERIFY(fx.dialogs.boxes.isEmpty());
    }

    // A CMYK JPEG is decoded again for its inks: at the view's reduction, turned upright by its
    // EXIF orientation, the same on the worker as on the GUI thread.
    void cmykTurnedAndReduced()
    {
        const uchar top[4] = {200, 40, 10, 0}, bottom[4] = {10, 30, 220, 20};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("turned.jpg"));
        writeBytes(path, turnedQuarter(cmykJpeg({800, 240}, top, false, carriedProfile("default_cmyk"), bottom)));
        const ShownSize small = ShownSize::exactly(QSize(60, 200));
        const LoadedPicture view = loadPictureForView(path, small);
        QCOMPARE(view.natural, QSize(240, 800));
        QVERIFY(view.reduced());
        QVERIFY(view.sufficesFor(small));
        const QSize reduced = view.image.size();
        QVERIFY(reduced.width() < 240 && reduced.height() > reduced.width());
        // Turned clockwise: the stored top is on the right.
        const QByteArray cmyk = carriedProfile("default_cmyk");
        const QRgb left = view.image.pixel(2, reduced.height() / 2);
        const QRgb right = view.image.pixel(reduced.width() - 3, reduced.height() / 2);
        QVERIFY2(near(right, lcmsColour(cmyk, TYPE_CMYK_8, top)), qPrintable(rgbText(right)));
        QVERIFY2(near(left, lcmsColour(cmyk, TYPE_CMYK_8, bottom)), qPrintable(rgbText(left)));
        prepareBackgroundDecoding();
        const LoadedPicture background = decodeInBackground(path, small, qint64(1) << 40);
        QCOMPARE(background.natural, view.natural);
        QCOMPARE(background.image, view.image);
    }

    // Grey pixels with alpha through a grey profile: the grey converted, the alpha as stored.
    void greyWithAlphaKeepsItsAlpha()
    {
        const QByteArray grey = linearGreyProfile();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grey.png"));
        writeBytes(path, greyAlphaPng({20, 10}, 90, 100, grey));
        const QImage image = loadPictureForView(path, {}).image;
        const uchar stored = 90;
        const QRgb want = lcmsColour(grey, TYPE_GRAY_8, &stored);
        for (QPoint at : {QPoint(2, 5), QPoint(17, 5)}) {
            const QRgb got = image.pixel(at);
            QVERIFY2(near(got, want), qPrintable(rgbText(got) + QStringLiteral(" want ") + rgbText(want)));
            QCOMPARE(qAlpha(got), at.x() < 10 ? 255 : 100);
        }
    }

    // Without colour information on an sRGB display nothing is converted: the view gets exactly
    // what the decoder gave and paints it as it always has. A damaged or unusable profile counts
    // as none and opens no box.
    void sRgbPicturesUntouched_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QSize size(40, 30);
        const QImage plain = filled(size, QImage::Format_RGB32, QColor(200, 60, 30));
        QByteArray gradient;
        {
            QImage g(256, 20, QImage::Format_ARGB32);
            for (int x = 0; x < 256; ++x)
                for (int y = 0; y < 20; ++y)
                    g.setPixel(x, y, qRgba(x, 255 - x, (x * 7) & 255, 128 + y));
            gradient = encoded(g, "PNG");
        }
        const QByteArray garbage = QByteArray("this is no colour profile at all ").repeated(20);
        const QByteArray packedGarbage = zlibPacked(garbage);
        QByteArray cutProfile = carriedProfile("a98");
        cutProfile.truncate(200);

        QTest::newRow("PNG") << "plain.png" << encoded(plain, "PNG");
        QTest::newRow("PNG with alpha") << "alpha.png" << gradient;
        QTest::newRow("JPEG") << "plain.jpg" << encoded(plain, "JPEG", 90);
        QTest::newRow("TIFF") << "plain.tif" << encoded(plain, "TIFF");
        QTest::newRow("BMP") << "plain.bmp" << encoded(plain, "BMP");
        QTest::newRow("JPEG, damaged profile") << "damaged.jpg" << withJpegProfile(encoded(plain, "JPEG", 90), garbage, 2);
        QTest::newRow("JPEG, profile cut short") << "cut.jpg" << withJpegProfile(encoded(plain, "JPEG", 90), cutProfile, 1);
        QTest::newRow("JPEG, a part of the profile missing")
            << "parts.jpg" << withJpegProfile(encoded(plain, "JPEG", 90), carriedProfile("a98"), 3).remove(2, 4 + 14 + 188);
        QTest::newRow("JPEG, CMYK profile on RGB") << "cmyk.jpg"
                                                   << withJpegProfile(encoded(plain, "JPEG", 90), carriedProfile("default_cmyk"), 3);
        QTest::newRow("PNG, damaged profile") << "damaged.png" << withPngChunks(encoded(plain, "PNG"), iccpChunk(packedGarbage));
        QTest::newRow("PNG, profile data no zlib stream")
            << "nozlib.png" << withPngChunks(encoded(plain, "PNG"), iccpChunk(garbage));
        QTest::newRow("BMP version 5, profile beyond the file's end") << "beyond.bmp" << bmpV5(size, qRgb(200, 60, 30), carriedProfile("a98")).chopped(300);
    }

    void sRgbPicturesUntouched()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        WindowFixture fx;
        Tmainform &m = showOnly(fx, name, bytes);
        const QImage decoded = loadPicture(fx.home.filePath(QStringLiteral("pictures/") + name));
        QCOMPARE(m.Image->picture(), decoded);
        QCOMPARE(m.Image->picture().format(), decoded.format());
        // Painted as a view given the decoder's own picture paints it.
        PictureWidget reference;
        reference.setPicture(decoded);
        reference.resize(m.Image->size());
        QCOMPARE(m.Image->grab().toImage().convertToFormat(QImage::Format_ARGB32),
                 reference.grab().toImage().convertToFormat(QImage::Format_ARGB32));
        QVERIFY2(fx.dialogs.boxes.isEmpty(), qPrintable(fx.dialogs.boxes.join(QLatin1Char('\n'))));
    }

    // With a display profile every picture is converted, one without colour information from
    // sRGB, one with a profile from it; the worker's prefetched picture comes converted too.
    void displayProfileConvertsEveryPicture()
    {
        const QByteArray romm = carriedProfile("rommrgb");
        const QByteArray a98 = carriedProfile("a98");
        const DisplayProfileFor display(romm);
        QVERIFY(!Colour::displayProfile().isEmpty());
        WindowFixture fx;
        const QString dir = fx.home.filePath(QStringLiteral("pictures"));
        QDir().mkpath(dir);
        const QColor colour(200, 60, 30);
        writeBytes(dir + "/a.png", encoded(filled({40, 30}, QImage::Format_RGB32, colour), "PNG"));
        writeBytes(dir + "/b.png", encoded(filled({40, 30}, QImage::Format_RGB32, colour, a98), "PNG"));
        Tmainform &m = fx.start({dir});
        QTRY_VERIFY(m.Image->hasPicture());
        const QRgb fromSrgb = lcmsColour({}, colour.rgb(), romm);
        QVERIFY2(near(paintedAt(m.Image, {5, 5}), fromSrgb), qPrintable(rgbText(paintedAt(m.Image, {5, 5}))));
        // The next picture was decoded ahead on a worker, and converted there.
        QTRY_VERIFY(m.prefetcher->idle());
        m.leftPanel->hide();
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        const QRgb fromA98 = lcmsColour(a98, colour.rgb(), romm);
        QVERIFY2(near(paintedAt(m.Image, {5, 5}), fromA98), qPrintable(rgbText(paintedAt(m.Image, {5, 5}))));
    }

    void displayProfileThatChangesNothingCountsAsSrgb()
    {
        // A damaged display profile, a CMYK one, and one that only restates sRGB leave sRGB
        // pictures alone; a real one counts, until it goes.
        QVERIFY(!Colour::setDisplayProfile(QByteArray("garbage").repeated(100)));
        QVERIFY(!Colour::setDisplayProfile(carriedProfile("default_cmyk")));
        QVERIFY(!Colour::setDisplayProfile(savedProfile(cmsCreate_sRGBProfile())));
        QVERIFY(Colour::displayProfile().isEmpty());
        QVERIFY(Colour::setDisplayProfile(carriedProfile("a98")));
        QCOMPARE(Colour::displayProfile(), carriedProfile("a98"));
        QVERIFY(Colour::setDisplayProfile({}));
        QVERIFY(Colour::displayProfile().isEmpty());
    }

    // Under X11 the display's profile is the root window's _ICC_PROFILE, followed as it changes.
    // Runs as tst_colour_x11 on an Xvfb display of its own; offscreen there is no root window.
    void displayProfileFromRootWindow()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display: ctest runs this as tst_colour_x11 under Xvfb");
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        xcb_connection_t *connection = x11->connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 12, "_ICC_PROFILE"), nullptr);
        QVERIFY(atom);
        const xcb_atom_t iccAtom = atom->atom;
        std::free(atom);
        const QByteArray romm = carriedProfile("rommrgb");
        const QColor colour(200, 60, 30);

        WindowFixture fx;
        Tmainform &m = showOnly(fx, "plain.png", encoded(filled({40, 30}, QImage::Format_RGB32, colour), "PNG"));
        QCOMPARE(paintedAt(m.Image, {5, 5}), colour.rgb());

        // As a colour manager sets it, from another client.
        xcb_connection_t *manager = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(manager));
        xcb_change_property(manager, XCB_PROP_MODE_REPLACE, root, iccAtom, XCB_ATOM_CARDINAL, 8, uint32_t(romm.size()),
                            romm.constData());
        xcb_flush(manager);
        const QRgb converted = lcmsColour({}, colour.rgb(), romm);
        QTRY_VERIFY2(near(paintedAt(m.Image, {5, 5}), converted),
                     qPrintable(QStringLiteral("painted %1, want %2").arg(rgbText(paintedAt(m.Image, {5, 5})), rgbText(converted))));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));

        xcb_delete_property(manager, root, iccAtom);
        xcb_flush(manager);
        QTRY_COMPARE(paintedAt(m.Image, {5, 5}), colour.rgb());
        xcb_disconnect(manager);
    }
};

QTEST_MAIN(TestColour)
#include "tst_colour.moc"
