// Steps through every picture of a folder tree (valid and damaged alike) at a human pace and
// measures how long the window ever went unanswered: a timer that should fire every 10 ms
// records its longest lateness, per step and overall. Error boxes are counted, not shown. Built
// in the sanitizer build too, where a slow decoder is slowest.
//
//   sweepbench FOLDER [PACE_MS]     (default pace 300 ms; e.g. FOLDER = the picture corpus)
#include "app/mainform.h"
#include "benchsetting.h"
#include "browse/picturelist.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class CountingDialogs : public DialogService {
public:
    void information(const QString &) override { ++boxes; }
    void error(const QString &) override { ++boxes; }
    void errorWithClose(const QString &) override { ++boxes; }
    int boxes = 0;
};

// Every file of the tree side by side in one folder, as links named after their place.
int linkTree(const QString &tree, const QString &folder)
{
    int count = 0;
    const QString root = QFileInfo(tree).absoluteFilePath();
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString name = QDir(root).relativeFilePath(path);
        name.replace(QLatin1Char('/'), QLatin1String("--"));
        if (QFile::link(path, folder + QLatin1Char('/') + name))
            ++count;
    }
    return count;
}

void pressRight(QWidget &window)
{
    QWidget *target = QApplication::focusWidget();
    if (!target || target->window() != &window)
        target = &window;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace

int main(int argc, char *argv[])
{
    BenchSetting setting;
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: sweepbench FOLDER [PACE_MS]\n");
        return 1;
    }
    const int paceMs = argc > 2 ? std::max(10, QString::fromLocal8Bit(argv[2]).toInt()) : 300;
    const QString folder = setting.home.filePath(QStringLiteral("sweep"));
    QDir().mkpath(folder);
    const int files = linkTree(QString::fromLocal8Bit(argv[1]), folder);
    CountingDialogs dialogs;
    setDialogService(&dialogs);

    // Lateness of a 10 ms heartbeat: how long the window could not have answered.
    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0, worstInStep = 0;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstInStep = std::max(worstInStep, now - lastBeat - 10);
        lastBeat = now;
    });

    Tmainform m(QStringList{folder});
    m.show();
    m.resize(1000, 700);
    // With the panels hidden no button holds the focus, where the arrows would move it on.
    m.leftPanel->hide();
    m.rightPanel->hide();
    QApplication::processEvents();
    heartbeat.start();
    lastBeat = clock.elapsed();
    std::vector<qint64> worst;
    QString worstName;
    qint64 worstOverall = -1;
    const int steps = m.pictures->count();
    auto shownName = [&m] {
        return m.Nummer >= 0 && m.Nummer < m.pictures->count() ? m.pictures->name(m.Nummer) : QString();
    };
    for (int i = 0; i < steps; ++i) {
        worstInStep = 0;
        pressRight(m);
        QElapsedTimer pace;
        pace.start();
        while (pace.elapsed() < paceMs)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        worst.push_back(worstInStep);
        if (qEnvironmentVariableIsSet("SWEEPBENCH_TRACE"))
            std::printf("%d %s %d\n", m.Nummer, qPrintable(shownName()), dialogs.boxes);
        if (worstInStep > worstOverall) {
            worstOverall = worstInStep;
            worstName = shownName();
        }
        if (worstInStep > 1000)
            std::printf("unanswered for %lld ms around %s\n", static_cast<long long>(worstInStep),
                        qPrintable(shownName()));
    }
    std::sort(worst.begin(), worst.end());
    std::printf("%d files linked, %d steps at %d ms, %d boxes\n", files, steps, paceMs, dialogs.boxes);
    if (!worst.empty())
        std::printf("window unanswered per step: median %lld ms, 95th %lld ms, worst %lld ms (at %s)\n",
                    static_cast<long long>(worst[worst.size() / 2]),
                    static_cast<long long>(worst[worst.size() * 95 / 100]), static_cast<long long>(worstOverall),
                    qPrintable(worstName));
    return 0;
}
