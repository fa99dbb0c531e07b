// Repaint time of the visible part and peak memory for a 24-megapixel picture shown fitted,
// at 100 % and at 500 %, in a 1000 x 700 view.
#include "app/mainform.h"
#include "benchsetting.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

// Drives a real main window with a synthetic picture and times off-screen repaints in three zoom
// states, one after another. Each state is set through the form's fields and a call on the form
// before the report lambda measures and prints it. The peak is the kernel's high-water mark, which
// never falls, so each figure includes everything that ran before it.
static double peakMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

static double medianRepaintMs(QWidget *viewport)
{
    // Rendering the view into an image runs the same paint events as a screen repaint.
    QImage target(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer t;
        t.start();
        viewport->render(&target);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Of 15 sorted samples this takes index 7, so a slow first paint does not shift the result.
    return times[times.size() / 2];
}

int main(int argc, char *argv[])
{
    BenchSetting setting;
    QApplication app(argc, argv);
    Tmainform m;
    m.show();
    m.leftPanel->hide();
    m.rightPanel->hide();
    m.resize(1000, 700);
    QApplication::processEvents();
    std::printf("baseline peak %.1f MB\n", peakMB());

    QImage photo(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb(x * 255 / 6000, y * 255 / 4000, (x ^ y) & 255);
    }
    m.Image->setPicture(photo);
    // Drops the bench's own reference to the 96 MB of pixels (6000 x 4000 x 4 bytes).
    photo = QImage();
    m.w = 6000;
    m.h = 4000;
    std::printf("picture loaded: peak %.1f MB\n", peakMB());

    auto report = [&](const char *mode) {
        // Delivers pending layout and scroll events first, so they are not timed as painting.
        QApplication::processEvents();
        const double ms = medianRepaintMs(m.Box->viewport());
        std::printf("%-8s widget %5d x %5d: repaint median %6.2f ms, peak %.1f MB\n", mode, m.Image->width(),
                    m.Image->height(), ms, peakMB());
    };
    m.KeepSize = false;
    m.Udfyld = false;
    m.LayoutPicture();
    report("fitted");
    m.KeepSize = true;
    m.LayoutPicture();
    // A scroll bar clamps to its current range, so this must follow the layout; (6000 - 1000) / 2
    // = 2500 is mid-picture.
    m.Box->horizontalScrollBar()->setValue(2500);
    m.Box->verticalScrollBar()->setValue(1500);
    report("100 %");
    m.Procent = 500;
    m.ApplyZoom();
    m.Box->horizontalScrollBar()->setValue(14000);
    m.Box->verticalScrollBar()->setValue(9000);
    report("500 %");
    return 0;
}
