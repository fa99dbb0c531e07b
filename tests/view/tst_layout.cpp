/*
 * Checks the layout arithmetic on plain numbers, with no window or picture. Each data function
 * fills a table of inputs and expected results, and Qt Test runs the function of the same name
 * once per row, where QTEST compares a result with the named column. The figures pin down
 * rounding, truncation and clamping to the pixel.
 */
#include "view/layout.h"

#include <QString>
#include <QTest>

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    // The fit leaves 4 pixels on both sides of the limiting direction: a view 334 wide gives a
    // picture 334 - 8 = 326 wide at left 4. The other direction follows from the scale, and its
    // leftover is halved downwards: (493 - 245) / 2 = 124.
    void proportional_data()
    {
        QTest::addColumn<int>("bw");
        QTest::addColumn<int>("bh");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("procent");
        // The single-precision scale gives 245 where a double scale would give 244.
        QTest::newRow("width limits") << 334 << 493 << 4000 << 3000 << 4 << 124 << 326 << 245 << 8;
        QTest::newRow("height limits") << 784 << 493 << 800 << 600 << 68 << 4 << 647 << 485 << 81;
        // Either direction could limit here. By height the scale is 192 / 100 = 1.92, giving 384 x
        // 192; by width it would be 392 x 196.
        QTest::newRow("equal ratios take height") << 400 << 200 << 200 << 100 << 8 << 4 << 384 << 192 << 192;
        QTest::newRow("small picture enlarged") << 350 << 493 << 100 << 100 << 4 << 75 << 342 << 342 << 342;
        // A zero side leaves no ratio to fit by: the result is an empty picture at the view's
        // middle, 350 / 2 = 175 and 493 / 2 = 246, at 100 %.
        QTest::newRow("zero width picture") << 350 << 493 << 0 << 100 << 175 << 246 << 0 << 0 << 100;
        QTest::newRow("zero size picture") << 350 << 493 << 0 << 0 << 175 << 246 << 0 << 0 << 100;
        // 6 - 8 is negative, so the size stops at 0.
        QTest::newRow("view smaller than margin") << 6 << 6 << 100 << 100 << 3 << 3 << 0 << 0 << 0;
    }
    void proportional()
    {
        QFETCH(int, bw);
        QFETCH(int, bh);
        QFETCH(int, w);
        QFETCH(int, h);
        const Layout::Placement p = Layout::proportional(bw, bh, w, h);
        QTEST(p.left, "left");
        QTEST(p.top, "top");
        QTEST(p.width, "width");
        QTEST(p.height, "height");
        QTEST(p.procent, "procent");
    }

    void keepSize_data()
    {
        QTest::addColumn<int>("bw");
        QTest::addColumn<int>("bh");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::newRow("centred") << 784 << 493 << 640 << 480 << 72 << 6;
        QTest::newRow("odd difference truncates") << 784 << 493 << 641 << 480 << 71 << 6;
        QTest::newRow("larger than view clamps to 0") << 350 << 493 << 4000 << 3000 << 0 << 0;
    }
    void keepSize()
    {
        QFETCH(int, bw);
        QFETCH(int, bh);
        QFETCH(int, w);
        QFETCH(int, h);
        const Layout::Placement p = Layout::keepSize(bw, bh, w, h);
        QTEST(p.left, "left");
        QTEST(p.top, "top");
        QCOMPARE(p.width, w);
        QCOMPARE(p.height, h);
        QCOMPARE(p.procent, 100);
    }

    // Ties go to the even neighbour: 256.5 falls to 256 while 257.5 rises to 258.
    void rounding_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("256.5") << 256.5 << qint64(256);
        QTest::newRow("257.5") << 257.5 << qint64(258);
        QTest::newRow("244.5") << 244.5 << qint64(244);
        QTest::newRow("-0.5") << -0.5 << qint64(0);
        QTest::newRow("80.875") << 80.875 << qint64(81);
    }
    void rounding()
    {
        QFETCH(double, x);
        QTEST(Layout::roundHalfEven(x), "rounded");
    }

    // A step is 25. Above 500 it wraps to 25 (490 + 25 = 515), below 25 it wraps to 500 (30 - 25 =
    // 5).
    void zoomKeys_data()
    {
        QTest::addColumn<int>("procent");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("500") << 500 << 25 << 475;
        QTest::newRow("490") << 490 << 25 << 465;
        QTest::newRow("25") << 25 << 50 << 500;
        QTest::newRow("30") << 30 << 55 << 500;
        QTest::newRow("fill") << 0 << 25 << 500;
        QTest::newRow("after a fit") << 8 << 33 << 500;
    }
    void zoomKeys()
    {
        QFETCH(int, procent);
        QTEST(Layout::zoomIn(procent), "in");
        QTEST(Layout::zoomOut(procent), "out");
    }

    // Fractions are dropped: 25 % of 333 is 83.25, giving 83, and of 250 is 62.5, giving 62.
    void zoomedSizes_data()
    {
        QTest::addColumn<int>("procent");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("25") << 25 << 83 << 62;
        QTest::newRow("125") << 125 << 416 << 312;
        QTest::newRow("500") << 500 << 1665 << 1250;
    }
    void zoomedSizes()
    {
        QFETCH(int, procent);
        QTEST(Layout::zoomed(333, procent), "width");
        QTEST(Layout::zoomed(250, procent), "height");
    }

};

QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
