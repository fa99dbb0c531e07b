#include "app/mainform.h"
#include "common/fixture.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

// The whole program at a device pixel ratio of 2: sizes stay in device-independent pixels,
// and a picture at 100 % shows each of its pixels as a sharp 2 x 2 block.
class TestHiDpi : public QObject {
    Q_OBJECT

private slots:
    void windowScales()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        QCOMPARE(m.devicePixelRatioF(), 2.0);
        m.Button2Click(); // file list panel
        QCOMPARE(m.leftPanel->width(), 249);
        QCOMPARE(m.leftPanel->grab().size(), QSize(498, m.leftPanel->height() * 2));
    }

    void pictureAtFullSizeIsSharp()
    {
        WindowFixture fx;
        // A checker of four colours, so any blending between neighbours shows.
        QImage picture(4, 4, QImage::Format_RGB32);
        const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 255, 255)};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                picture.setPixel(x, y, colours[(x + 2 * y) % 4]);
        const QString folder = fx.home.filePath("pics");
        QDir().mkpath(folder);
        QVERIFY(picture.save(folder + "/a.png"));

        Tmainform &m = fx.start({folder});
        m.KeepSize = true;
        m.ShowPicture(0);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 4 Højde: 4"));
        QCOMPARE(m.Image->size(), QSize(4, 4));
        const QImage shown = m.Image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), QSize(8, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                QCOMPARE(shown.pixel(x, y), picture.pixel(x / 2, y / 2));
    }

    // Pictures shown smaller than decoded are painted from copies scaled to the device pixels
    // they cover, twice the view's own size here, and look as a smooth scale of the picture.
    void stepShowsACopyAtTheDevicePixels()
    {
        WindowFixture fx;
        fx.writeSettings({"Windows", "60", "700", "560", "0", "0", "0", "", "0", "0", "0"});
        const QString folder = fx.home.filePath("pics");
        QDir().mkpath(folder);
        for (int i = 0; i < 2; ++i) {
            QImage picture(1800, 1350, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y, qRgb((x * 7 + i * 50) & 255, (y * 5) & 255, (x ^ y) & 255));
            // BMP, which is never decoded reduced: a reduction sized for the view's own pixels
            // would leave less than its device pixels to copy from.
            QVERIFY(picture.save(QStringLiteral("%1/p%2.bmp").arg(folder).arg(i)));
        }
        Tmainform &m = fx.startActive({folder});
        QTRY_VERIFY(m.prefetcher->idle());
        letIdle();
        QTRY_VERIFY(m.prefetcher->idle());
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.Image->prescaledSize(), m.Image->size() * 2);
        QVERIFY(m.Image->paintsPrescaled());
        QImage shown = m.Image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(1);
        const QImage expected = m.Image->picture()
                                    .scaled(m.Image->size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, expected);
    }

    // A photo decoded smaller than its natural size keeps detail enough for the device pixels it
    // covers, twice the view's own size here: sized for the view's pixels it would be enlarged.
    void reducedDecodeHasDetailForTheDevicePixels_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("JPEG") << "jpg";
        QTest::newRow("PNG") << "png";
    }
    void reducedDecodeHasDetailForTheDevicePixels()
    {
        QFETCH(QString, extension);
        WindowFixture fx;
        fx.writeSettings({"Windows", "60", "700", "560", "0", "0", "0", "", "0", "0", "0"});
        const QString folder = fx.home.filePath("pics");
        QDir().mkpath(folder);
        QImage picture(3200, 2400, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255));
        QVERIFY(picture.save(folder + "/a." + extension));
        Tmainform &m = fx.startActive({folder});
        QTRY_VERIFY(m.prefetcher->idle());
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 3200 Højde: 2400"));
        const QSize decoded = m.Image->picture().size();
        QVERIFY(decoded.width() < 3200);
        QVERIFY2(decoded.width() >= m.Image->deviceSize().width() && decoded.height() >= m.Image->deviceSize().height(),
                 qPrintable(QStringLiteral("%1x%2").arg(decoded.width()).arg(decoded.height())));
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
