#include "common/fixture.h"
#include "decode/common/boxreduction.h"
#include "decode/png/pngreduce.h"
#include "decode/png/pngrows.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <cstdlib>

namespace {

int channelsOf(int colourType)
{
    return colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
}

// Rows of noisy gradients, filtered in turn by each of the five filters (none, sub, up, average,
// Paeth); an encoder would choose by rules of its own. A row may be given a filter of its own.
QByteArray filteredRows(QSize size, int colourType, int oddRow = -1, int oddFilter = 0)
{
    const int channels = channelsOf(colourType);
    const int bytes = size.width() * channels;
    QRandomGenerator random(7);
    QByteArray pixels(qsizetype(bytes) * size.height(), '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i % bytes * 5 + i / bytes * 3 + int(random.bounded(40)));
    QByteArray rows;
    for (int y = 0; y < size.height(); ++y) {
        const int filter = y == oddRow ? oddFilter : y % 5;
        rows.append(char(filter));
        const auto *row = reinterpret_cast<const uchar *>(pixels.constData()) + qsizetype(y) * bytes;
        const uchar *up = y > 0 ? row - bytes : nullptr;
        for (int i = 0; i < bytes; ++i) {
            const int a = i >= channels ? row[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= channels ? up[i - channels] : 0;
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            rows.append(char(row[i] - predicted[filter % 5]));
        }
    }
    return rows;
}

QByteArray zlibStream(const QByteArray &rows)
{
    return qCompress(rows).mid(4); // without the length qCompress puts first
}

// A PNG of the given kind around a zlib stream, in IDAT chunks of idatSize bytes (0: one), with
// any chunk given put after the last.
QByteArray pngFile(QSize size, int colourType, const QByteArray &stream, int idatSize = 0,
                   const QByteArray &afterPixels = {})
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(size.width()), header.data());
    qToBigEndian<quint32>(quint32(size.height()), header.data() + 4);
    header[8] = 8;
    header[9] = char(colourType);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    const qsizetype step = idatSize > 0 ? idatSize : stream.size();
    for (qsizetype at = 0; at < stream.size(); at += step)
        png += pngChunk("IDAT", stream.mid(at, step));
    return png + afterPixels + pngChunk("IEND", {});
}

bool hasAlpha(int colourType)
{
    return colourType & 4;
}

// The picture read by two threads and reduced by factor; null where it declines.
QImage readByTwoThreads(const QByteArray &png, QSize size, int colourType, int factor)
{
    QBuffer file;
    file.setData(png);
    file.open(QIODevice::ReadOnly);
    file.seek(png.indexOf("IDAT") + 4); // where libpng leaves it after the header
    BoxReduction reduction(size, factor, hasAlpha(colourType));
    return readPlainPngRows(file, channelsOf(colourType), reduction) ? reduction.result() : QImage();
}

// Qt's reading of the same file, reduced the same way.
QImage qtsReduced(const QByteArray &png, int factor, bool alpha)
{
    const QImage full = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    BoxReduction reduction(full.size(), factor, alpha);
    for (int y = 0; y < full.height(); ++y)
        reduction.addRow(reinterpret_cast<const QRgb *>(full.constScanLine(y)));
    return reduction.result();
}

QStringList heard;

void hear(QtMsgType, const QMessageLogContext &, const QString &text)
{
    heard << text;
}

// Whether Qt's reader reads the file with libpng saying nothing of it.
bool qtReadsWithoutAWord(const QByteArray &png)
{
    heard.clear();
    const QtMessageHandler before = qInstallMessageHandler(hear);
    const QImage image = QImage::fromData(png, "PNG");
    qInstallMessageHandler(before);
    return !image.isNull() && heard.isEmpty();
}

} // namespace

class TestPngRows : public QObject {
    Q_OBJECT
private slots:
    // Every filter undone for every kind of pixel, across chunk borders anywhere in a row or in
    // the stream's checksum: exactly Qt's pixels, reduced.
    void readsAsQtReads_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("idatSize");
        QTest::newRow("grey") << QSize(41, 29) << 0 << 0;
        QTest::newRow("grey with alpha") << QSize(41, 29) << 4 << 0;
        QTest::newRow("RGB") << QSize(41, 29) << 2 << 0;
        QTest::newRow("RGBA") << QSize(41, 29) << 6 << 0;
        QTest::newRow("RGB in chunks of 37 bytes") << QSize(41, 29) << 2 << 37;
        QTest::newRow("RGBA in chunks of 2 bytes") << QSize(13, 11) << 6 << 2;
        QTest::newRow("RGB rows so wide that the ring holds few") << QSize(300000, 4) << 2 << 0;
    }
    void readsAsQtReads()
    {
        QFETCH(QSize, size);
        QFETCH(int, colourType);
        QFETCH(int, idatSize);
        const QByteArray png = pngFile(size, colourType, zlibStream(filteredRows(size, colourType)), idatSize);
        const int factor = size.height() > 4 ? 3 : 2;
        const QImage ours = readByTwoThreads(png, size, colourType, factor);
        QVERIFY(!ours.isNull());
        QCOMPARE(ours, qtsReduced(png, factor, hasAlpha(colourType)));
    }

    // Anything in the pixels libpng might complain of is left to it.
    void declinesWhatIsNotPlainlyRight_data()
    {
        QTest::addColumn<QByteArray>("png");
        const QSize size(41, 29);
        const QByteArray rows = filteredRows(size, 2);
        const QByteArray stream = zlibStream(rows);
        QByteArray wrongAdler = stream;
        wrongAdler[wrongAdler.size() - 1] = char(wrongAdler.at(wrongAdler.size() - 1) ^ 1);
        QByteArray wideWindow = stream;
        wideWindow[0] = char(0x88);
        wideWindow[1] = char(31 - (0x88 << 8) % 31);
        QByteArray dictionary = stream;
        dictionary[1] = char(0x20 | (31 - ((stream.at(0) & 0xff) << 8 | 0x20) % 31));
        QByteArray wrongCrc = pngFile(size, 2, stream);
        const qsizetype idat = wrongCrc.indexOf("IDAT");
        wrongCrc[idat + 4 + stream.size()] = char(wrongCrc.at(idat + 4 + stream.size()) ^ 1);
        const QByteArray plain = pngFile(size, 2, stream);
        QTest::newRow("a filter the format has not") << pngFile(size, 2, zlibStream(filteredRows(size, 2, 10, 5)));
        QTest::newRow("IDAT checksum wrong") << wrongCrc;
        QTest::newRow("Adler-32 checksum wrong") << pngFile(size, 2, wrongAdler);
        QTest::newRow("stream without its checksum") << pngFile(size, 2, stream.left(stream.size() - 4));
        QTest::newRow("stream ends before the picture")
            << pngFile(size, 2, zlibStream(rows.left(rows.size() - size.width() * 3 - 1)));
        QTest::newRow("more pixel data than the picture") << pngFile(size, 2, zlibStream(rows + rows.right(124)));
        QTest::newRow("bytes after the stream in its chunk") << pngFile(size, 2, stream + "xyz");
        QTest::newRow("a window larger than zlib takes") << pngFile(size, 2, wideWindow);
        QTest::newRow("a preset dictionary") << pngFile(size, 2, dictionary);
        QTest::newRow("cut in the pixels") << plain.left(idat + stream.size() / 2);
    }
    void declinesWhatIsNotPlainlyRight()
    {
        QFETCH(QByteArray, png);
        QVERIFY(readByTwoThreads(png, QSize(41, 29), 2, 3).isNull());
    }

    // The chunks after the pixels are libpng's to judge, as in the file (with what came before
    // the pixels): where it has a word to say, the reduced reading gives way, as Qt's reader
    // would have said it.
    void chunksAfterThePixelsAreLibpngsToJudge_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<bool>("read");
        const QSize size(41, 29);
        const QByteArray stream = zlibStream(filteredRows(size, 2));
        const QByteArray text = pngChunk("tEXt", QByteArray("Comment\0after", 13));
        QByteArray badText = text;
        badText[badText.size() - 1] = char(badText.back() ^ 1);
        const QByteArray plain = pngFile(size, 2, stream);
        const QByteArray time = pngChunk("tIME", QByteArray("\x07\xea\x0c\x10\x0c\x00\x00", 7));
        QByteArray timeBefore = pngFile(size, 2, stream, 0, time);
        timeBefore.insert(timeBefore.indexOf("IDAT") - 4, time);
        QTest::newRow("nothing but IEND") << plain << true;
        QTest::newRow("text") << pngFile(size, 2, stream, 0, text + text) << true;
        QTest::newRow("text with a wrong checksum") << pngFile(size, 2, stream, 0, badText) << false;
        QTest::newRow("a second tIME") << timeBefore << true;
        QTest::newRow("more pixel data, which libpng passes over") << pngFile(size, 2, stream, 0, pngChunk("IDAT", stream))
                                                                 << true;
        QTest::newRow("cut before IEND") << plain.left(plain.size() - 12) << false;
        QTest::newRow("IEND with a wrong checksum") << plain.left(plain.size() - 1) + char(plain.back() ^ 1) << false;
    }
    void chunksAfterThePixelsAreLibpngsToJudge()
    {
        QFETCH(QByteArray, png);
        QFETCH(bool, read);
        QBuffer file(&png);
        file.open(QIODevice::ReadOnly);
        const QImage reduced = readPngReduced(file, 3, qint64(1) << 30);
        QCOMPARE(qtReadsWithoutAWord(png), read);
        QCOMPARE(!reduced.isNull(), read);
        if (read)
            QCOMPARE(reduced, qtsReduced(png, 3, false));
    }
};

QTEST_MAIN(TestPngRows)
#include "tst_pngrows.moc"
