// Animated GIFs play in place: each frame for its own delay, as often as the file says, and never
// with a timer running when nothing moves: a still picture, after the last round, while the
// window is minimized, or once another picture is shown.
#include "app/mainform.h"
#include "confined/helperpool.h"
#include "common/fixture.h"
#include "view/animation.h"
#include "view/picturewidget.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QScopeGuard>

#include <csignal>

namespace {

// A GIF of flat frames, one palette entry each. The pixel codes stay three bits wide because
// the code table is cleared before it grows; no compression, but every decoder reads it.
QByteArray gif(QSize size, const QList<QColor> &frames, const QList<int> &delaysCs, int loops)
{
    QByteArray out("GIF89a");
    auto put16 = [&](int v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    put16(size.width());
    put16(size.height());
    out += char(0x91); // a table of 4 colours follows
    out += char(0);
    out += char(0);
    for (int i = 0; i < 4; ++i) {
        const QColor c = frames.value(i, Qt::black);
        out += char(c.red());
        out += char(c.green());
        out += char(c.blue());
    }
    if (loops >= 0) {
        out += QByteArrayLiteral("\x21\xFF\x0BNETSCAPE2.0\x03\x01");
        put16(loops);
        out += char(0);
    }
    for (int f = 0; f < frames.size(); ++f) {
        out += QByteArrayLiteral("\x21\xF9\x04\x04"); // the frame stays under the next one
        put16(delaysCs.value(f));
        out += QByteArrayLiteral("\x00\x00");
        out += char(0x2C);
        put16(0);
        put16(0);
        put16(size.width());
        put16(size.height());
        out += char(0);
        out += char(2); // code size
        QByteArray codes;
        quint32 bits = 0;
        int count = 0;
        auto code = [&](int c) {
            bits |= quint32(c) << count;
            count += 3;
            while (count >= 8) {
                codes += char(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        const int pixels = size.width() * size.height();
        for (int p = 0; p < pixels; ++p) {
            if (p % 2 == 0)
                code(4); // clear
            code(f % 4);
        }
        code(5); // end
        if (count > 0)
            codes += char(bits & 0xFF);
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const QByteArray block = codes.mid(at, 255);
            out += char(block.size());
            out += block;
        }
        out += char(0);
    }
    out += char(0x3B);
    return out;
}

QRgb paintedColour(PictureWidget *view)
{
    return view->grab().toImage().pixel(view->width() / 2, view->height() / 2);
}

const QList<QColor> kColours{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};

const PictureAnimation &animationOf(Tmainform &m)
{
    return m.Image->animation();
}

// The window started on a folder of pictures, showing the first, with the file list hidden so
// that the arrow keys step.
Tmainform &startOn(WindowFixture &fx, const QList<std::pair<QString, QByteArray>> &files)
{
    const QString dir = fx.home.filePath(QStringLiteral("pictures"));
    QDir().mkpath(dir);
    for (const auto &[name, bytes] : files) {
        if (bytes.isEmpty())
            savePicture(dir + QLatin1Char('/') + name, {20, 10}, Qt::yellow);
        else
            writeBytes(dir + QLatin1Char('/') + name, bytes);
    }
    Tmainform &m = fx.start({dir});
    if (!QTest::qWaitFor([&] { return m.Image->hasPicture(); }))
        setUpFailed("no picture shown");
    m.leftPanel->hide();
    return m;
}

} // namespace

class TestAnimation : public QObject {
    Q_OBJECT

private slots:
    // Frames in order, each painted when it is announced, each for its own delay; delays under
    // 20 ms count as 100 ms. Loop count 1: two rounds, then the last frame stays and no timer runs.
    void framesInOrderForTheirDelays()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.png", {}}, {"b.gif", gif({16, 12}, kColours, {3, 1, 5}, 1)}});
        QList<int> order, delays;
        QList<QRgb> painted;
        connect(&animationOf(m), &PictureAnimation::frameShown, this, [&](int index, int delay) {
            order.append(index);
            delays.append(delay);
            painted.append(paintedColour(m.Image));
        });
        pressKey(m, Qt::Key_Right);
        QVERIFY(animationOf(m).isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 6, 5000);
        QCOMPARE(order, (QList<int>{0, 1, 2, 0, 1, 2}));
        QCOMPARE(delays, (QList<int>{30, 100, 50, 30, 100, 50}));
        const QRgb r = kColours[0].rgb(), g = kColours[1].rgb(), b = kColours[2].rgb();
        QCOMPARE(painted, (QList<QRgb>{r, g, b, r, g, b}));
        QTRY_VERIFY(!animationOf(m).isRunning());
        QTest::qWait(150);
        QCOMPARE(order.size(), 6);
        QCOMPARE(paintedColour(m.Image), b);
        // Laid out as the picture it is: its natural size and its labels.
        QCOMPARE(m.Image->naturalSize(), QSize(16, 12));
        QCOMPARE(m.Image->size(), QSize(16, 12));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 16 Højde: 12"));
    }

    void noTimerForAStillPicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("GIF of one frame") << "still.gif" << gif({16, 12}, {kColours[0]}, {10}, 0);
        QTest::newRow("GIF of one frame, no loop block") << "plain.gif" << gif({16, 12}, {kColours[0]}, {0}, -1);
    }

    void noTimerForAStillPicture()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{name, bytes}});
        QVERIFY(m.Image->hasPicture());
        // Its file is read beside the window, and found to hold one frame.
        QTRY_VERIFY(!animationOf(m).isRunning());
        QCOMPARE(animationOf(m).frame(), -1);
        const QList<QTimer *> timers = m.Image->findChildren<QTimer *>();
        QVERIFY(!timers.isEmpty());
        for (const QTimer *timer : timers)
            QVERIFY(!timer->isActive());
    }

    // A GIF without a loop block plays once; loop count 0 plays for ever.
    void loopsAsTheFileSays()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.png", {}}, {"b.gif", gif({8, 8}, kColours, {2, 2, 2}, -1)},
                                    {"c.gif", gif({8, 8}, kColours, {2, 2, 2}, 0)}});
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        pressKey(m, Qt::Key_Right);
        QTRY_VERIFY(!animationOf(m).isRunning());
        QCOMPARE(frames.size(), 3);
        QCOMPARE(animationOf(m).frame(), 2);

        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 2);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3 + 3 * 3, 5000);
        QVERIFY(animationOf(m).isRunning());
    }

    // A step shows the next picture and the animation ends with it.
    void stepStopsTheAnimation()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.gif", gif({16, 12}, kColours, {2, 2, 2}, 0)}, {"b.png", {}}});
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        QTRY_VERIFY(frames.size() >= 2);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(!animationOf(m).isRunning());
        const qsizetype shown = frames.size();
        QTest::qWait(100);
        QCOMPARE(frames.size(), shown);
        QCOMPARE(paintedColour(m.Image), QColor(Qt::yellow).rgb());
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 20 Højde: 10"));
        // And back: it plays again from the start.
        pressKey(m, Qt::Key_Left);
        QCOMPARE(m.Nummer, 0);
        QVERIFY(animationOf(m).isRunning());
        QTRY_COMPARE(animationOf(m).frame(), 0);
    }

    // The frames come from a decoder process of the animation's own, under its filter; it ends
    // with the animation.
    void framesComeFromAConfinedHelper()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.gif", gif({16, 12}, kColours, {2, 2, 2}, 0)}, {"b.png", {}}});
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        QTRY_VERIFY(frames.size() >= 2);
        QList<qint64> animating = rasterHelperChildren();
        for (qint64 idle : HelperPool::idleHelpersForTesting())
            animating.removeAll(idle);
        QCOMPARE(animating.size(), 1);
        QFile status(QStringLiteral("/proc/%1/status").arg(animating.first()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        QVERIFY(status.readAll().contains("Seccomp:\t2"));
        pressKey(m, Qt::Key_Right);
        QVERIFY(!animationOf(m).isRunning());
        QTRY_VERIFY(!rasterHelperChildren().contains(animating.first()));
    }

    // Minimized, no frame timer runs; restored, the animation goes on.
    void pausedWhileMinimized()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.gif", gif({16, 12}, kColours, {2, 2, 2}, 0)}});
        QTRY_VERIFY(animationOf(m).isRunning());
        m.showMinimized();
        QTRY_VERIFY(!animationOf(m).isRunning());
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        QTest::qWait(150);
        QCOMPARE(frames.size(), 0);
        m.showNormal();
        QTRY_VERIFY(animationOf(m).isRunning());
        QTRY_VERIFY(frames.size() >= 2);
    }

    // Zoom and full screen lay out the animated picture as any other, and it keeps playing.
    void zoomAndFullScreenKeepPlaying()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.gif", gif({16, 12}, kColours, {2, 2, 2}, 0)}});
        QTRY_VERIFY(animationOf(m).isRunning());
        typeChar(m, '+');
        QCOMPARE(m.Image->size(), QSize(16 * 125 / 100, 12 * 125 / 100));
        pressKey(m, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(m.FullScreen);
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        QTRY_VERIFY(frames.size() >= 2);
        QVERIFY(animationOf(m).isRunning());
        QCOMPARE(m.Image->naturalSize(), QSize(16, 12));
    }

    // A damaged GIF (a frame that does not fit its logical screen) whose decoder stops
    // answering, as it may when such a file takes it over; stopping the decoder's process makes
    // that happen every time. The window goes on answering: a frame that does not come ends the
    // animation on the frame shown, and when not even the first came, the error box says so,
    // once. The decoder is left to end at its own time limit, still far off when the animation
    // gives up on it.
    void stuckDecoderLeavesTheWindowAnswering_data()
    {
        QTest::addColumn<bool>("firstFrame"); // the decoder stops before the first frame
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("a later frame") << false << QStringList();
        QTest::newRow("the first frame") << true << QStringList{"error: The GIF decoder failed on this file."};
    }
    void stuckDecoderLeavesTheWindowAnswering()
    {
        QFETCH(bool, firstFrame);
        QFETCH(QStringList, boxes);
        QFile sample(QStringLiteral(VISMORA_TESTDATA "/corpus/gif/lo--CVE-2012-0282-1.gif"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.png", {}}, {"b.gif", sample.readAll()}, {"c.png", {}}});
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        QList<qint64> stopped;
        const auto wakeUp = [&stopped] {
            for (qint64 pid : std::exchange(stopped, {}))
                ::kill(pid_t(pid), SIGCONT);
        };
        const auto wakeUpAtTheEnd = qScopeGuard(wakeUp);
        if (firstFrame) {
            // The neighbours' pictures were decoded ahead; the frames go to a decoder that waits
            // for work.
            QTRY_VERIFY(m.prefetcher->heldBytes() > 0 && m.prefetcher->idle());
            stopped = HelperPool::idleHelpersForTesting();
            QVERIFY(!stopped.isEmpty());
            for (qint64 pid : stopped)
                QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        }
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(m.Image->hasPicture());
        if (!firstFrame) {
            QTRY_VERIFY(frames.size() >= 2);
            stopped = rasterHelperChildren();
            for (qint64 idle : HelperPool::idleHelpersForTesting())
                stopped.removeAll(idle);
            QCOMPARE(stopped.size(), 1);
            QCOMPARE(::kill(pid_t(stopped.first()), SIGSTOP), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!animationOf(m).isRunning(), 10000);
        // Given up while the decoder was still at it.
        for (qint64 pid : stopped)
            QVERIFY(rasterHelperChildren().contains(pid));
        QCOMPARE(fx.dialogs.boxes, boxes);
        if (firstFrame)
            QCOMPARE(frames.size(), 0);
        // What was shown last stays.
        const qsizetype shown = frames.size();
        const QRgb painted = paintedColour(m.Image);
        wakeUp();
        QTest::qWait(400);
        QCOMPARE(frames.size(), shown);
        QCOMPARE(paintedColour(m.Image), painted);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 2);
        QTRY_COMPARE(paintedColour(m.Image), QColor(Qt::yellow).rgb());
        QCOMPARE(fx.dialogs.boxes, boxes);
    }

    // The slideshow's tick is not held up by a fast animation: the frames go on while the show
    // runs, the tick comes and shows the next picture, and the animation ends with it.
    void slideshowTickComesDuringAnimation()
    {
        WindowFixture fx;
        Tmainform &m = startOn(fx, {{"a.gif", gif({320, 240}, kColours, {2, 2, 2}, 0)}, {"b.png", {}}});
        QTRY_VERIFY(animationOf(m).isRunning());
        m.Edit->setText(QStringLiteral("2"));
        QSignalSpy frames(&animationOf(m), &PictureAnimation::frameShown);
        pressKey(m, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(m.slideshowRuns());
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3 || m.Nummer != 0, 10000);
        QCOMPARE(m.Nummer, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m.Nummer, 1, 10000);
        QVERIFY(!animationOf(m).isRunning());
        pressKey(m, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(!m.slideshowRuns());
    }
};

QTEST_MAIN(TestAnimation)
#include "tst_animation.moc"
