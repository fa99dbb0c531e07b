#include "app/mainform.h"
#include "common/fixture.h"
#include "confined/pictureloader.h"
#include "view/picturewidget.h"
#include "view/prescale.h"
#include "view/viewbox.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QTest>

namespace {

// Noise: any two ways of scaling it give different pixels, so a grab tells how it was painted.
QImage noise(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | random.bounded(0x1000000u);
    }
    return image;
}

// A folder of three noise pictures of one kind and size.
QString noiseFolder(WindowFixture &fx, const QString &extension, QSize size)
{
    const QString dir = fx.home.filePath("pics");
    QDir().mkpath(dir);
    for (int i = 0; i < 3; ++i) {
        const QString path = QStringLiteral("%1/p%2.%3").arg(dir).arg(i).arg(extension);
        if (!noise(size, quint32(i + 1)).save(path, extension == "png" ? "PNG" : "JPEG", 95))
            qFatal("cannot write %s", qPrintable(path));
    }
    return dir;
}

// Settings for a window of the given outer size without side panels, fitted.
void writeSettings(WindowFixture &fx, QSize window)
{
    fx.writeSettings({"Windows", "60", QString::number(window.width()), QString::number(window.height()), "0", "0",
                      "0", "", "0", "0", "0"});
}

// Nothing decoded or scaled is on its way any more, and what came has been applied.
void settle(const Tmainform &m)
{
    QTRY_VERIFY(m.prefetcher->idle());
    letIdle();
    QTRY_VERIFY(m.prefetcher->idle());
}

QImage grabbed(QWidget *widget, QRect part = {})
{
    return widget->grab(part.isNull() ? widget->rect() : part).toImage().convertToFormat(QImage::Format_RGB32);
}

// A picture widget alone in a shown window of 400 x 300; null if the window never shows.
PictureWidget *shownWidget(QWidget &window, QRect geometry)
{
    window.resize(400, 300);
    auto *view = new PictureWidget(&window);
    view->setGeometry(geometry);
    window.show();
    return QTest::qWaitForWindowExposed(&window) ? view : nullptr;
}

// What the picture on screen looks like scaled smoothly to exactly the view's device pixels.
QImage smoothlyScaled(const Tmainform &m)
{
    return m.Image->picture()
        .scaled(m.Image->deviceSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

// The picture on screen is painted from a copy scaled ahead to exactly the device pixels it
// covers, whenever the view shows the whole picture smaller than decoded.
class TestPrescale : public QObject {
    Q_OBJECT

private slots:
    // A step shows the picture decoded ahead together with its copy, painted pixel for pixel.
    void stepShowsTheCopyMadeAhead_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("before"); // steps taken first, each left to settle
        QTest::addColumn<int>("key");
        QTest::newRow("fitted, the next picture") << "png" << QStringList{} << int(Qt::Key_Right);
        QTest::newRow("fitted, the picture before") << "png" << QStringList{} << int(Qt::Key_Left);
        QTest::newRow("stretched (Ctrl+T), the next picture") << "png" << QStringList{"Ctrl+T"} << int(Qt::Key_Right);
        QTest::newRow("a JPEG decoded reduced") << "jpg" << QStringList{} << int(Qt::Key_Right);
        QTest::newRow("after the window went full screen") << "png" << QStringList{"Ctrl+F"} << int(Qt::Key_Down);
    }
    void stepShowsTheCopyMadeAhead()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, before);
        QFETCH(int, key);
        WindowFixture fx;
        writeSettings(fx, {700, 560});
        const QString dir = noiseFolder(fx, extension, {1600, 1200});
        Tmainform &m = fx.startActive({dir});
        for (const QString &s : before) {
            QVERIFY2(perform(m, s), qPrintable(s));
            settle(m);
        }
        settle(m);
        const int shown = m.Nummer;
        // Checked before the event loop runs again: the copy came with the picture.
        pressKey(m, Qt::Key(key));
        QVERIFY(m.Nummer != shown);
        QVERIFY(m.Image->width() < 1600);
        QCOMPARE(m.Image->prescaledSize(), m.Image->deviceSize());
        QVERIFY(m.Image->paintsPrescaled());
        QCOMPARE(grabbed(m.Image), smoothlyScaled(m));
    }

    // Whatever changes the size the picture is shown at makes the copy stale; a new one at the
    // new size replaces it while the whole picture is in sight. Zoomed beyond the view, only the
    // part in sight is painted, from the picture itself and with its full detail.
    void viewChangesReplaceTheCopy_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QSize>("resizeTo"); // the window resized first, when valid
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("beyond"); // the percentage of a zoom beyond the view, 0 for none
        const QStringList panel{"menu Vis kontrolpanel"};
        QTest::newRow("window made smaller") << "png" << QSize(640, 540) << QStringList{} << 0;
        QTest::newRow("window made larger") << "png" << QSize(900, 700) << QStringList{} << 0;
        QTest::newRow("window made larger than the reduced JPEG: the detail's copy")
            << "jpg" << QSize(1100, 900) << QStringList{} << 0;
        QTest::newRow("file list shown") << "png" << QSize() << QStringList{"menu Vis filliste"} << 0;
        QTest::newRow("control panel shown") << "png" << QSize() << panel << 0;
        QTest::newRow("full screen") << "png" << QSize() << QStringList{"Ctrl+F"} << 0;
        QTest::newRow("stretched") << "png" << QSize() << QStringList{"Ctrl+T"} << 0;
        QTest::newRow("zoomed to 25 %")
            << "png" << QSize() << panel + QStringList{"drag ZoomBar 1", "click realiserKnap"} << 0;
        QTest::newRow("keep-size, larger than the view") << "png" << QSize() << QStringList{"Ctrl+B"} << 100;
        QTest::newRow("a JPEG zoomed to 100 %") << "jpg" << QSize()
                                                << panel + QStringList{"drag ZoomBar 4", "click realiserKnap"} << 100;
        QTest::newRow("a PNG zoomed to 75 %: smaller than decoded, larger than the view")
            << "png" << QSize() << panel + QStringList{"drag ZoomBar 3", "click realiserKnap"} << 75;
    }
    void viewChangesReplaceTheCopy()
    {
        QFETCH(QString, extension);
        QFETCH(QSize, resizeTo);
        QFETCH(QStringList, steps);
        QFETCH(int, beyond);
        WindowFixture fx;
        writeSettings(fx, {700, 560});
        const QString dir = noiseFolder(fx, extension, {1600, 1200});
        Tmainform &m = fx.startActive({dir});
        settle(m);
        const QSize before = m.Image->deviceSize();

        if (resizeTo.isValid()) {
            m.resize(resizeTo);
            letIdle();
        }
        for (const QString &step : steps)
            QVERIFY2(perform(m, step), qPrintable(step));
        QVERIFY(m.Image->deviceSize() != before);
        settle(m);
        if (!beyond) {
            QTRY_COMPARE(m.Image->prescaledSize(), m.Image->deviceSize());
            QVERIFY(m.Image->paintsPrescaled());
            // A copy of a reduced decode would fill the view, but not as well as one of the
            // detail that the larger view brings.
            QTRY_VERIFY(m.Image->picture().width() >= m.Image->width());
            QCOMPARE(grabbed(m.Image), smoothlyScaled(m));
            return;
        }
        QCOMPARE(m.Image->size(), QSize(16 * beyond, 12 * beyond));
        QVERIFY(m.Image->width() > m.Box->viewport()->width());
        QTRY_COMPARE(m.Image->picture().size(), QSize(1600, 1200));
        settle(m);
        QVERIFY(m.Image->prescaledSize().isEmpty());
        if (beyond == 100) {
            // The painted pixels are the file's own.
            const QImage full = loadPicture(dir + "/p0." + extension).convertToFormat(QImage::Format_RGB32);
            const QRect part(0, 0, 200, 120);
            QCOMPARE(grabbed(m.Image, part), full.copy(part));
        }
    }

    // The widget paints a copy only while it covers exactly its device pixels: one of another
    // size is never painted, stretched or clipped.
    void copyOfAnotherSizeIsNotPainted()
    {
        QWidget window;
        PictureWidget *view = shownWidget(window, {0, 0, 200, 150});
        QVERIFY(view);
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(Qt::darkGray);
        // A copy unlike the picture, so that a grab tells which was painted.
        QImage copy(200, 150, QImage::Format_RGB32);
        copy.fill(Qt::magenta);
        view->setPicture(picture, picture.size(), copy);
        QVERIFY(view->paintsPrescaled());
        QCOMPARE(grabbed(view).pixel(100, 75), QColor(Qt::magenta).rgb());

        view->resize(180, 150);
        QTest::qWait(1);
        QVERIFY(!view->paintsPrescaled());
        const QImage shown = grabbed(view);
        for (const QPoint p : {QPoint(0, 0), QPoint(90, 75), QPoint(179, 149)})
            QCOMPARE(shown.pixel(p), QColor(Qt::darkGray).rgb());
        // Back at the copy's size it is painted again; a new picture takes the copy with it.
        view->resize(200, 150);
        QCOMPARE(grabbed(view).pixel(100, 75), QColor(Qt::magenta).rgb());
        view->setPicture(picture, picture.size());
        QVERIFY(view->prescaledSize().isEmpty());
        QCOMPARE(grabbed(view).pixel(100, 75), QColor(Qt::darkGray).rgb());
    }

    // A new picture painted before its copy came stays painted so: the copy coming a moment
    // later would change the frame it was first seen in. A change of size lets copies in again.
    void copyAfterTheFirstPaintWaitsForAResize()
    {
        QWidget window;
        PictureWidget *view = shownWidget(window, {10, 10, 300, 200});
        QVERIFY(view);
        const QImage picture = noise({900, 700}, 7);
        view->setPicture(picture);
        const QImage painted = grabbed(view);
        view->setPrescaled(Prescale::prescaled(picture, view->deviceSize()));
        QVERIFY(!view->paintsPrescaled());
        QVERIFY(!view->takesPrescaled());
        QCOMPARE(grabbed(view), painted);

        view->resize(280, 200);
        QVERIFY(view->takesPrescaled());
        const QImage copy = Prescale::prescaled(picture, view->deviceSize());
        view->setPrescaled(copy);
        QVERIFY(view->paintsPrescaled());
        QCOMPARE(grabbed(view), copy.convertToFormat(QImage::Format_RGB32));
    }

    // At launch the first frame that shows the picture is the final one: the copy scaled on the
    // worker afterwards leaves every pixel as it was.
    void firstFrameStaysWhenTheCopyComes()
    {
        WindowFixture fx;
        writeSettings(fx, {700, 560});
        const QString dir = noiseFolder(fx, "png", {1600, 1200});
        Tmainform &m = fx.create({dir});
        // What reached the window's backing store at the picture's first paint.
        QImage first;
        class FirstPaint : public QObject {
        public:
            FirstPaint(Tmainform &window, QImage &frame) : m_window(window), m_frame(frame) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && m_window.Image->hasPicture() && !m_seen) {
                    m_seen = true;
                    QTimer::singleShot(0, this, [this] { m_frame = screenOf(m_window); });
                }
                return false;
            }
            static QImage screenOf(Tmainform &window)
            {
                const QRect r(window.Image->mapTo(&window, QPoint(0, 0)), window.Image->size());
                return window.screen()->grabWindow(window.winId()).toImage().copy(r).convertToFormat(
                    QImage::Format_RGB32);
            }

        private:
            Tmainform &m_window;
            QImage &m_frame;
            bool m_seen = false;
        } watch(m, first);
        m.Image->installEventFilter(&watch);
        fx.show();
        QTRY_VERIFY(!first.isNull());
        settle(m);
        QCOMPARE(FirstPaint::screenOf(m), first);
    }
};

QTEST_MAIN(TestPrescale)
#include "tst_prescale.moc"
