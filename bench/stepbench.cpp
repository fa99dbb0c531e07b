// Time from a Right key press to the next picture painted, stepping through 12-megapixel JPEGs
// shown fitted in a 1000 x 700 window: at one step per 300 ms, and as fast as steps come.
// For reference, the same run times a full decode and a decode at the shown size.
// Usage: stepbench [steps] [adobergb]: with "adobergb" the photos carry an Adobe RGB profile, so
// every picture is converted for the display.
#include "app/mainform.h"
#include "benchsetting.h"
#include "benchphoto.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"
#include "benchstats.h"

#include <QApplication>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QFrame>
#include <QImageReader>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, int(ms - t.elapsed()));
}

double readMs(const QString &path, QSize scaled)
{
    QElapsedTimer t;
    t.start();
    QImageReader reader(path, "jpeg");
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    const QImage image = reader.read();
    if (image.isNull())
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchSetting setting;
    QApplication app(argc, argv);
    const int steps = argc > 1 ? std::max(4, atoi(argv[1])) : 24;

    const QString dir = setting.home.filePath("pics");
    QDir().mkpath(dir);
    const int files = 8;
    const bool profiles = argc > 2 && qstrcmp(argv[2], "adobergb") == 0;
    for (int i = 0; i < files; ++i) {
        QImage photo = photoLike(4000, 3000, quint32(i + 1));
        if (profiles)
            photo.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        photo.save(QStringLiteral("%1/p%2.jpg").arg(dir).arg(i), "JPEG", 90);
    }

    Tmainform m;
    m.show();
    m.leftPanel->hide();
    m.rightPanel->hide();
    m.resize(1000, 700);
    if (m.KeepSize)
        m.AkeepSizeExecute();
    QApplication::processEvents();
    m.OpenFolder(dir);
    m.ShowPicture(0);
    waitMs(500);

    auto step = [&m] {
        QElapsedTimer t;
        t.start();
        // Where the keyboard would deliver it: the focused control, or the window.
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != &m)
            target = &m;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        m.Box->viewport()->repaint();
        return t.nsecsElapsed() / 1e6;
    };
    auto run = [&](int gapMs) {
        std::vector<double> times;
        for (int i = 0; i < steps; ++i) {
            const double ms = step();
            times.push_back(ms);
            // The events of one loop pass at least, as between two key repeats.
            QApplication::processEvents();
            waitMs(std::max(0, gapMs - int(ms)));
        }
        waitMs(800);
        return times;
    };

    const int before = m.Nummer;
    const std::vector<double> slow = run(300);
    if (m.Nummer == before)
        std::fprintf(stderr, "the key did not step\n");
    const std::vector<double> fast = run(0);
    const std::vector<double> brisk = run(60);

    // Reference decodes of the same files, in the same run.
    const QSize shown(m.Image->width(), m.Image->height());
    std::vector<double> full, scaled;
    for (int i = 0; i < files; ++i) {
        const QString path = QStringLiteral("%1/p%2.jpg").arg(dir).arg(i);
        full.push_back(readMs(path, {}));
        scaled.push_back(readMs(path, shown));
    }
    std::printf("12 MP JPEG%s, window 1000 x 700, fitted (picture %d x %d), %d steps each\n",
                profiles ? " with an Adobe RGB profile" : "", shown.width(), shown.height(), steps);
    std::printf("  reference: full decode median %.1f ms, decode at shown size median %.1f ms\n", median(full),
                median(scaled));
    std::printf("  key to painted, one step per 300 ms: median %.1f ms (max %.1f)\n", median(slow),
                *std::max_element(slow.begin(), slow.end()));
    std::printf("  key to painted, one step per  60 ms: median %.1f ms (max %.1f)\n", median(brisk),
                *std::max_element(brisk.begin(), brisk.end()));
    std::printf("  key to painted, back to back:        median %.1f ms (max %.1f)\n", median(fast),
                *std::max_element(fast.begin(), fast.end()));
    return 0;
}
