// Time from a Right key press to the next picture painted, stepping through 12-megapixel JPEGs
// shown fitted in a 1920 x 1080 window: the first step after start (in fresh processes, since
// what is done once per process counts only there), then one step per 300 ms, key repeat at 30
// steps a second, and steps as fast as they come. Also a repaint of the picture alone, and for
// reference a full decode and a decode at the shown size of the same files, in the same run.
// Usage: stepbench [steps] [adobergb] [starts] [pause]: with "adobergb" the photos carry an Adobe
// RGB profile, so every picture is converted for the display; starts is the number of fresh
// processes that time their first step (default 5), pause how long after the first picture is
// painted their key comes (default 300 ms, a person's pace). With STEPBENCH_ALL=1 in the environment every
// step's figure is printed as well (! marks a step whose new picture was not painted yet).
#include "app/mainform.h"
#include "app/settings.h"
#include "benchphoto.h"
#include "benchsetting.h"
#include "benchstats.h"
#include "platform/linelist.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QKeyEvent>
#include <QProcess>
#include <QWindow>
#include <algorithm>
#include <cstdio>

namespace {

constexpr QSize kWindow{1920, 1080};
constexpr int kFiles = 8;

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, int(ms - t.elapsed()));
}

void waitExposed(QWidget &window)
{
    QElapsedTimer t;
    t.start();
    while ((!window.windowHandle() || !window.windowHandle()->isExposed()) && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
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

// Counts the picture's paints, so that a step that painted nothing is told of.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The frame the event loop would paint next: what is marked for repainting, painted now.
void paintFrame(Tmainform &m)
{
    QCoreApplication::sendPostedEvents(&m, QEvent::UpdateRequest);
}

// The program's own start-up, as a person starts it: the stored window, 1920 x 1080 inside its
// frame, without side panels, fitted, on the first picture of the folder. Returns once the
// first picture is painted.
Tmainform *start(const QString &dir, QSize frame)
{
    Settings s;
    s.designName = QStringLiteral("Charcoal Dark Slate");
    s.width = kWindow.width() + frame.width();
    s.height = kWindow.height() + frame.height();
    s.keepSize = false;
    s.fileList = false;
    s.controlPanel = false;
    s.dir = dir;
    s.nummer = 0;
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vismora/Indstillinger";
    QDir().mkpath(folder);
    LineList::write(folder + "/egenskaber.txt", s.lines());

    auto *m = new Tmainform;
    m->show();
    waitExposed(*m);
    QElapsedTimer t;
    t.start();
    while (!m->Image->hasPicture() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    paintFrame(*m);
    if (m->size() != kWindow)
        std::fprintf(stderr, "the window is %d x %d, not %d x %d\n", m->width(), m->height(), kWindow.width(),
                     kWindow.height());
    return m;
}

// What the window system adds around a window of this platform.
QSize frameExtra()
{
    QWidget probe;
    probe.resize(200, 200);
    probe.show();
    waitExposed(probe);
    return probe.frameGeometry().size() - probe.size();
}

struct Step {
    double ms = 0;
    bool shown = false; // the new picture was painted when the step returned
};

// One Right key where the keyboard would deliver it, then the frame it brings, painted.
Step step(Tmainform &m, PaintCount &count)
{
    const qint64 before = m.Image->picture().cacheKey();
    const int paints = count.paints;
    QElapsedTimer t;
    t.start();
    QWidget *target = QApplication::focusWidget();
    if (!target || target->window() != &m)
        target = &m;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    paintFrame(m);
    const double ms = t.nsecsElapsed() / 1e6;
    return {ms, m.Image->picture().cacheKey() != before && count.paints > paints};
}

// A fresh process: the window started, a person's pause, the first step.
int firstStepChild(const QString &dir, QSize frame, int pauseMs)
{
    Tmainform *m = start(dir, frame);
    PaintCount count;
    m->Image->installEventFilter(&count);
    waitMs(pauseMs);
    const Step first = step(*m, count);
    std::printf("first %.3f %d\n", first.ms, first.shown ? 1 : 0);
    std::fflush(stdout);
    delete m;
    return 0;
}

std::vector<Step> firstSteps(const QString &dir, QSize frame, int starts, int pauseMs)
{
    std::vector<Step> steps;
    for (int i = 0; i < starts; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VISMORA_STEPBENCH_FIRST", dir);
        env.insert("VISMORA_STEPBENCH_FRAME",
                   QStringLiteral("%1 %2 %3").arg(frame.width()).arg(frame.height()).arg(pauseMs));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {});
        if (!p.waitForFinished(60000))
            std::fprintf(stderr, "a start did not end\n");
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 3 && words[0] == "first")
                steps.push_back({words[1].toDouble(), words[2] == "1"});
        }
    }
    return steps;
}

void report(const char *what, const std::vector<Step> &steps)
{
    std::vector<double> ms;
    int late = 0;
    for (const Step &s : steps) {
        ms.push_back(s.ms);
        late += s.shown ? 0 : 1;
    }
    std::printf("  %-40s median %6.1f ms, max %6.1f ms", what, median(ms),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    if (late)
        std::printf(" (%d of %zu without the new picture painted)", late, steps.size());
    std::printf("\n");
    if (qEnvironmentVariableIsSet("STEPBENCH_ALL")) {
        for (const Step &s : steps)
            std::printf(" %.0f%s", s.ms, s.shown ? "" : "!");
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // A settings folder of its own in every process, as at a first start on the folder.
    BenchSetting setting;
    QApplication app(argc, argv);
    const QString childDir = qEnvironmentVariable("VISMORA_STEPBENCH_FIRST");
    if (!childDir.isEmpty()) {
        const QStringList frame = qEnvironmentVariable("VISMORA_STEPBENCH_FRAME").split(' ');
        return firstStepChild(childDir, QSize(frame.value(0).toInt(), frame.value(1).toInt()), frame.value(2).toInt());
    }

    const int steps = argc > 1 ? std::max(4, atoi(argv[1])) : 24;
    const bool profiles = argc > 2 && qstrcmp(argv[2], "adobergb") == 0;
    const int starts = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    const int pauseMs = argc > 4 ? std::max(0, atoi(argv[4])) : 300;

    const QString dir = setting.home.filePath("pics");
    QDir().mkpath(dir);
    for (int i = 0; i < kFiles; ++i) {
        QImage photo = photoLike(4000, 3000, quint32(i + 1));
        if (profiles)
            photo.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        photo.save(QStringLiteral("%1/p%2.jpg").arg(dir).arg(i), "JPEG", 90);
    }
    const QSize frame = frameExtra();

    const std::vector<Step> first = firstSteps(dir, frame, starts, pauseMs);

    Tmainform &m = *start(dir, frame);
    PaintCount count;
    m.Image->installEventFilter(&count);
    waitMs(300);
    const Step firstHere = step(m, count);

    auto run = [&](int gapMs) {
        std::vector<Step> times;
        for (int i = 0; i < steps; ++i) {
            const Step s = step(m, count);
            times.push_back(s);
            // The events of one loop pass at least, as between two key presses.
            QApplication::processEvents();
            waitMs(std::max(0, gapMs - int(s.ms)));
        }
        waitMs(800);
        return times;
    };

    const std::vector<Step> slow = run(300);

    // Key repeat: a key every 33 ms whether or not the window has caught up; keys that come
    // while a step runs wait their turn, as the window system queues them.
    std::vector<Step> repeat;
    double lastKeyToPainted = 0;
    int expected = m.Nummer;
    {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < steps; ++i) {
            const double due = i * 1000.0 / 30;
            while (clock.nsecsElapsed() / 1e6 < due)
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            const Step s = step(m, count);
            repeat.push_back(s);
            expected = (expected + 1) % kFiles;
            if (i == steps - 1)
                lastKeyToPainted = clock.nsecsElapsed() / 1e6 - due;
            QApplication::processEvents();
        }
    }
    waitMs(800);
    const bool lastWins = m.Nummer == expected;

    const std::vector<Step> fast = run(0);

    // The whole picture painted again, as an expose brings it.
    std::vector<double> repaint;
    for (int i = 0; i < steps; ++i) {
        m.Image->update();
        QElapsedTimer t;
        t.start();
        paintFrame(m);
        repaint.push_back(t.nsecsElapsed() / 1e6);
    }

    // Reference decodes of the same files, in the same run.
    const QSize shown(m.Image->width(), m.Image->height());
    std::vector<double> full, scaled;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = QStringLiteral("%1/p%2.jpg").arg(dir).arg(i);
        full.push_back(readMs(path, {}));
        scaled.push_back(readMs(path, shown));
    }
    std::printf("12 MP JPEG%s, window %d x %d, fitted (picture %d x %d, decoded %d x %d), %d steps each\n",
                profiles ? " with an Adobe RGB profile" : "", m.width(), m.height(), shown.width(), shown.height(),
                m.Image->picture().width(), m.Image->picture().height(), steps);
    std::printf("  reference: full decode median %.1f ms, decode at shown size median %.1f ms\n", median(full),
                median(scaled));
    std::printf("  first step after start: its key %d ms after the first picture is painted\n", pauseMs);
    report("first step after start, fresh process:", first);
    report("first step after start, same process:", {firstHere});
    report("key to painted, one step per 300 ms:", slow);
    report("key to painted, key repeat 30 a second:", repeat);
    std::printf("  %-40s %.1f ms; the last key's picture %s\n", "key repeat, last key to its picture:",
                lastKeyToPainted, lastWins ? "shown" : "NOT shown");
    report("key to painted, back to back:", fast);
    std::printf("  %-40s median %6.1f ms, max %6.1f ms\n", "the whole picture painted again:", median(repaint),
                *std::max_element(repaint.begin(), repaint.end()));
    delete &m;
    return 0;
}
