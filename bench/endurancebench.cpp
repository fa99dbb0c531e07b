// Endurance: the slideshow over 2,000 pictures at the shortest interval, then 10,000 steps with
// zooms and moves in between. Resident memory must stay flat and no handler may hold the window
// for more than 100 ms beyond the one decode a step makes. Prints RSS at start, middle and end
// and the longest time spent in each kind of handler and in the event processing after it.
//
//   endurancebench [PICTURES [STEPS]]      (defaults 2000 and 10000)
#include "app/mainform.h"
#include "benchsetting.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Pictures of a few sizes and both common kinds, so that buffers of every size come and go.
void makePictures(const QString &dir, int count)
{
    const QSize sizes[] = {{640, 480}, {1600, 1200}, {320, 240}, {2400, 1600}, {1024, 768}};
    for (int i = 0; i < count; ++i) {
        const QSize size = sizes[i % 5];
        const bool jpeg = size.width() >= 1600 || i % 2;
        const QString path = QStringLiteral("%1/billede%2.%3").arg(dir).arg(i, 4, 10, QLatin1Char('0')).arg(jpeg ? "jpg" : "png");
        if (QFileInfo::exists(path))
            continue;
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        for (int y = 0; y < size.height(); y += 16)
            std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), size.width(), qRgb(i % 256, y % 256, 40));
        image.save(path, jpeg ? "JPEG" : "PNG", 85);
    }
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The longest wall time, and the longest CPU time of this thread: on a shared machine the wall
// time also counts the moments other processes held the CPU.
struct Worst {
    double ms = 0;
    double cpuMs = 0;
};

template <typename F>
void timed(Worst &worst, F &&handler)
{
    QElapsedTimer t;
    const double cpu = threadCpuMs();
    t.start();
    handler();
    worst.ms = std::max(worst.ms, t.nsecsElapsed() / 1e6);
    worst.cpuMs = std::max(worst.cpuMs, threadCpuMs() - cpu);
}

} // namespace

int main(int argc, char *argv[])
{
    BenchSetting setting;
    QApplication app(argc, argv);
    const int pictureCount = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int stepCount = argc > 2 ? std::max(1, atoi(argv[2])) : 10000;

    // Kept between runs: making the pictures takes longer than showing them.
    const QString dir = QDir::tempPath() + QStringLiteral("/vismora-endurance-%1").arg(pictureCount);
    QDir().mkpath(dir);
    QElapsedTimer making;
    making.start();
    makePictures(dir, pictureCount);
    std::printf("%d pictures in %s (%.1f s to make)\n", pictureCount, qPrintable(dir), making.elapsed() / 1000.0);

    Tmainform m(QStringList{dir});
    m.show();
    m.resize(1000, 700);
    QApplication::processEvents();

    // Slideshow: the tick handler driven directly, one lap over every picture, with the event
    // processing (paints) that the real timer would leave room for in between.
    m.AshowExecute();
    if (!m.slideshowRuns()) {
        std::printf("the slideshow did not start\n");
        return 1;
    }
    // Still running, but only the ticks below step: the real timer would add its own.
    m.Timer.setInterval(0);
    Worst tick, events;
    QSet<int> shown;
    double start = residentMB();
    const double before = start;
    double middle = 0;
    for (int i = 0; i < pictureCount; ++i) {
        timed(tick, [&] { m.TimerTimer(); });
        shown.insert(m.Nummer);
        timed(events, [] { QApplication::processEvents(); });
        if (i == 100)
            start = residentMB(); // after the first pictures have set up the caches
        if (i == pictureCount / 2)
            middle = residentMB();
    }
    std::printf("slideshow, %d ticks: RSS before %.1f MB, after 100 ticks %.1f MB, middle %.1f MB, end %.1f MB; "
                "longest tick %.1f ms (%.1f ms CPU; one decode), longest event processing %.1f ms (%.1f ms CPU); "
                "%lld different pictures shown\n",
                pictureCount, before, start, middle, residentMB(), tick.ms, tick.cpuMs, events.ms, events.cpuMs, qint64(shown.size()));
    m.AshowExecute();

    // Stepping with a zoom and a move between steps; zooms run up to 500 % and back down.
    Worst step, zoom, move;
    QString trace;
    events = {};
    const double stepStart = residentMB();
    double stepMiddle = 0;
    for (int i = 0; i < stepCount; ++i) {
        timed(step, [&] { m.StepPicture(i % 7 != 6); });
        timed(events, [] { QApplication::processEvents(); });
        timed(zoom, [&] { m.FormKeyPress(QLatin1Char((i / 20) % 2 ? '-' : '+')); });
        timed(events, [] { QApplication::processEvents(); });
        timed(move, [&] { m.moveClick(1 + i % 8); });
        timed(events, [] { QApplication::processEvents(); });
        if (i == stepCount / 2)
            stepMiddle = residentMB();
        if ((i + 1) % std::max(1, stepCount / 10) == 0)
            trace += QStringLiteral(" %1").arg(residentMB(), 0, 'f', 1);
    }
    std::printf("stepping RSS every tenth (MB):%s\n", qPrintable(trace));
    std::printf("stepping, %d steps: RSS start %.1f MB, middle %.1f MB, end %.1f MB; longest (wall / CPU) "
                "step %.1f / %.1f ms (one decode), zoom %.1f / %.1f ms, move %.1f / %.1f ms, "
                "event processing %.1f / %.1f ms\n",
                stepCount, stepStart, stepMiddle, residentMB(), step.ms, step.cpuMs, zoom.ms, zoom.cpuMs, move.ms,
                move.cpuMs, events.ms, events.cpuMs);
    const bool blocked = zoom.cpuMs > 100 || move.cpuMs > 100 || events.cpuMs > 100;
    std::printf("%s\n", blocked ? "A HANDLER BLOCKED THE WINDOW FOR MORE THAN 100 MS OF CPU"
                                 : "no handler beyond 100 ms of CPU");
    return 0;
}
