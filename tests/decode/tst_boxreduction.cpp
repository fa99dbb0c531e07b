/*
 * Checks the box filter that shrinks a picture by a whole factor, from choosing the factor to the
 * value of each averaged pixel. One table pairs a natural size and a shown size with the factor
 * and reduced size they must give. The other tests build a reduction from size, factor and alpha
 * flag, feed it rows from top to bottom, and take the result after the last row. Fixed pictures
 * cover edges, alpha and large blocks, and a sweep over the possible sums covers the rounding.
 */
#include "decode/common/boxreduction.h"

#include <QTest>

#include <algorithm>
#include <vector>

class TestBoxReduction : public QObject {
    Q_OBJECT
private slots:
    void factorAndSize_data()
    {
        // Values are streamed into a row in the order of these columns, and QFETCH finds them by
        // name and exact type, so a changed column must be changed in the test function too.
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<int>("factor");
        QTest::addColumn<QSize>("reduced");
        QTest::newRow("24 MP photo at a quarter") << QSize(6000, 4000) << QSize(1500, 1000) << 4 << QSize(1500, 1000);
        // 6000 / 1038 and 4000 / 692 are both about 5.78, and the factor is rounded down to 5, so
        // the reduced picture is never smaller than the one shown.
        QTest::newRow("24 MP photo fitted in 1000 x 700")
            << QSize(6000, 4000) << QSize(1038, 692) << 5 << QSize(1200, 800);
        QTest::newRow("one pixel short of a half") << QSize(1000, 800) << QSize(501, 400) << 1 << QSize(1000, 800);
        // 1000 / 300 allows 3 but 800 / 300 only 2; a factor of 3 would leave 267 rows where 300
        // are shown.
        QTest::newRow("the narrower way decides") << QSize(1000, 800) << QSize(300, 300) << 2 << QSize(500, 400);
        // The reduced size rounds up: 1001 = 3 * 333 + 2 gives 334 columns, and 799 = 3 * 266 + 1
        // gives 267 rows.
        QTest::newRow("edge blocks take the rest") << QSize(1001, 799) << QSize(333, 266) << 3 << QSize(334, 267);
        QTest::newRow("shown larger than natural") << QSize(100, 100) << QSize(200, 200) << 1 << QSize(100, 100);
        QTest::newRow("shown empty") << QSize(100, 100) << QSize(0, 0) << 1 << QSize(100, 100);
        QTest::newRow("no more than the largest factor")
            << QSize(100000, 100000) << QSize(1, 1) << BoxReduction::maxFactor << QSize(25, 25);
    }
    void factorAndSize()
    {
        QFETCH(QSize, natural);
        QFETCH(QSize, shown);
        QFETCH(int, factor);
        QFETCH(QSize, reduced);
        QCOMPARE(BoxReduction::factorFor(natural, shown), factor);
        // Takes the factor from the table, so the size is checked independently of what factorFor
        // returns.
        QCOMPARE(BoxReduction::reducedSize(natural, factor), reduced);
    }

    // Pixels written row after row, premultiplied ARGB; what comes out of them.
    void averagesBlocks_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<int>("factor");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QList<QRgb>>("pixels");
        QTest::addColumn<QList<QRgb>>("expected");
        // Red is 11 / 4 = 2.75, giving 3; green 13 / 4 = 3.25, giving 3; blue 16 / 4 = 4.
        QTest::newRow("four to one, rounded to nearest")
            << QSize(2, 2) << 2 << false << QList<QRgb>{0xff000000, 0xff010203, 0xff000001, 0xff0a0b0c}
            << QList<QRgb>{0xff030304};
        // The right-hand block holds two pixels, so its red is 0x40 / 2 = 0x20; dividing by the
        // full four would darken the edges.
        QTest::newRow("edge blocks average what they have")
            << QSize(3, 3) << 2 << false
            << QList<QRgb>{0xff101010, 0xff202020, 0xff400000, //
                           0xff303030, 0xff404040, 0xff000080, //
                           0xff00ff00, 0xff00ff01, 0xff0000ff}
            << QList<QRgb>{0xff282828, 0xff200040, //
                           0xff00ff01, 0xff0000ff};
        QTest::newRow("alpha is averaged premultiplied")
            << QSize(2, 1) << 2 << true << QList<QRgb>{0xffff0000, 0x00000000} << QList<QRgb>{0x80800000};
        QTest::newRow("half-transparent colours keep their colour")
            << QSize(2, 1) << 2 << true << QList<QRgb>{0x80800000, 0x40400000} << QList<QRgb>{0x60600000};
        QTest::newRow("without alpha the alpha bytes count for nothing")
            << QSize(2, 1) << 2 << false << QList<QRgb>{0x00ffffff, 0x12ffffff} << QList<QRgb>{0xffffffff};
        QTest::newRow("factor 1 leaves the picture as it is")
            << QSize(2, 2) << 1 << true << QList<QRgb>{0xff102030, 0x80402010, 0x00000000, 0x01010101}
            << QList<QRgb>{0xff102030, 0x80402010, 0x00000000, 0x01010101};
        // 256 * 255 = 65280 still fits in 16 bits.
        QTest::newRow("a 16 x 16 block of white, the most that is added up packed")
            << QSize(16, 16) << 16 << true << QList<QRgb>(256, 0xffffffff) << QList<QRgb>{0xffffffff};
        // The first block sums to 0x11 = 17 in each colour, and 17 / 17 = 1; the 18th pixel forms
        // a block alone and keeps its value.
        QList<QRgb> seventeen(16, 0xff000000);
        seventeen << 0xff111111 << 0xff445566;
        QTest::newRow("blocks of 17, added up channel by channel, the last one partial")
            << QSize(18, 1) << 17 << false << seventeen << QList<QRgb>{0xff010101, 0xff445566};
        QTest::newRow("a reduced picture of four megabytes, in pages of its own")
            << QSize(2048, 2048) << 2 << true << QList<QRgb>(2048 * 2048, 0x80336699)
            << QList<QRgb>(1024 * 1024, 0x80336699);
        // Sums of two channels share a word, and 300 white pixels would overflow their half.
        QTest::newRow("blocks wider than 256 pixels")
            << QSize(300, 1) << 300 << true << QList<QRgb>(300, 0xffffffff) << QList<QRgb>{0xffffffff};
    }
    void averagesBlocks()
    {
        QFETCH(QSize, natural);
        QFETCH(int, factor);
        QFETCH(bool, alpha);
        QFETCH(QList<QRgb>, pixels);
        QFETCH(QList<QRgb>, expected);
        BoxReduction reduction(natural, factor, alpha);
        QVERIFY(reduction.isValid());
        for (int y = 0; y < natural.height(); ++y) {
            QVERIFY(reduction.result().isNull()); // nothing until every row has come
            // A row is passed as a bare pointer, so it must hold natural.width() pixels.
            reduction.addRow(pixels.constData() + y * natural.width());
        }
        reduction.addRow(pixels.constData()); // one too many, ignored
        const QImage result = reduction.result();
        QCOMPARE(result.format(), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        QCOMPARE(result.size(), BoxReduction::reducedSize(natural, factor));
        QList<QRgb> got;
        // For premultiplied pictures pixel() returns the stored value unconverted, so the expected
        // lists are premultiplied too.
        for (int y = 0; y < result.height(); ++y)
            for (int x = 0; x < result.width(); ++x)
                got.append(result.pixel(x, y));
        QCOMPARE(got, expected);
    }

    // Every sum a block of up to 16 x 16 pixels can have, in every channel, gives its mean
    // rounded to nearest (half up): whole blocks, and those cut short at the edges.
    void everySumRoundsToNearest_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<int>("factor");
        QTest::newRow("3 x 3") << QSize(3, 3) << 3;
        QTest::newRow("16 x 16") << QSize(16, 16) << 16;
        // One block of 80 pixels: the divisor must be 80, not 256.
        QTest::newRow("16 wide, 5 of 16 rows") << QSize(16, 5) << 16;
        QTest::newRow("7 of 16 columns, 16 rows") << QSize(7, 16) << 16;
    }
    void everySumRoundsToNearest()
    {
        QFETCH(QSize, natural);
        QFETCH(int, factor);
        const int count = natural.width() * natural.height();
        std::vector<QRgb> pixels(static_cast<size_t>(count));
        for (int sum = 0; sum <= 255 * count; ++sum) {
            // The sum spread over the pixels: full ones, one with the rest, then empty ones; the
            // same in alpha and the colours (premultiplied: no colour above its alpha).
            for (int i = 0; i < count; ++i) {
                // With 9 pixels and a sum of 600 this gives 255, 255, 90, then zeros.
                const int v = std::clamp(sum - 255 * i, 0, 255);
                pixels[size_t(i)] = qRgba(v, v, v, v);
            }
            // A finished reduction takes no more rows, so each sum needs a new one.
            BoxReduction reduction(natural, factor, true);
            for (int y = 0; y < natural.height(); ++y)
                reduction.addRow(pixels.data() + y * natural.width());
            // Adding half the divisor first rounds to nearest: (600 + 4) / 9 = 67 for a mean of
            // 66.67, and 40 over 80 pixels, exactly a half, goes up to 1.
            const int expected = (sum + count / 2) / count;
            if (reduction.result().pixel(0, 0) != qRgba(expected, expected, expected, expected))
                QFAIL(qPrintable(QStringLiteral("sum %1 of %2 pixels gave %3, not %4")
                                     .arg(sum).arg(count).arg(qAlpha(reduction.result().pixel(0, 0))).arg(expected)));
        }
    }
};

QTEST_GUILESS_MAIN(TestBoxReduction)
#include "tst_boxreduction.moc"
