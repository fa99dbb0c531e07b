// Time from ShowPicture to the picture laid out, fitted in a 1000 x 700 window (or one of the
// size given), when the file must be read (no picture decoded ahead), and peak memory: the
// program's own and its decoder helpers' (the whole program's is both together),
// for a 24-megapixel JPEG, a 6000 x 4000 PNG and TIFF, and a sample EMF and WMF from tests/data.
// Usage: showbench [KIND] [WIDTHxHEIGHT]
// Without a kind each kind runs in a child process of its own, so every peak is its own.
#include "app/mainform.h"
#include "benchstats.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

struct Kind {
    const char *name;
    const char *file; // inside the work folder, or a sample's path
};

const Kind kinds[] = {
    {"jpeg", "photo.jpg"},
    {"png", "photo.png"},
    {"tiff", "photo.tif"},
    {"emf", VISMORA_TESTDATA "/corpus/emf/emf2svg--test-039.emf"},
    {"wmf", VISMORA_TESTDATA "/corpus/wmf/lo--tdf88163-wrong-font-size.wmf"},
};

double peakMB(const QString &pid = QStringLiteral("self"))
{
    return std::max(0L, peakKB(pid)) / 1024.0;
}

// The decoder helpers: the peaks of those still running (the raster helpers wait for the next
// picture) added up, and that of the largest one that has ended (the metafile helpers).
struct HelperPeaks {
    double running = 0;
    double ended = 0;
};

HelperPeaks helperPeaks()
{
    HelperPeaks peaks;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray &pid : children.readAll().split(' '))
                if (!pid.trimmed().isEmpty())
                    peaks.running += peakMB(QString::fromLatin1(pid.trimmed()));
    }
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    peaks.ended = u.ru_maxrss / 1024.0;
    return peaks;
}

bool makePhotos(const QString &folder)
{
    if (QFile::exists(folder + "/photo.tif"))
        return true;
    QImage photo(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = qRgb(x * 255 / 6000, y * 255 / 4000, ((x / 7) ^ (y / 5)) & 255);
    }
    return photo.save(folder + "/photo.jpg", "JPEG", 90) && photo.save(folder + "/photo.png", "PNG")
           && photo.save(folder + "/photo.tif", "TIFF");
}

int runOne(int argc, char *argv[], const Kind &kind, const QString &folder, QSize window)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QApplication app(argc, argv);
    QString path = QString::fromUtf8(kind.file);
    if (!path.startsWith('/'))
        path = folder + '/' + path;
    if (!QFile::exists(path)) {
        std::fprintf(stderr, "%-5s %s is missing\n", kind.name, qPrintable(path));
        return 1;
    }
    // A folder holding only a copy of this picture, so entry 0 is it and its time can be changed.
    QTemporaryDir one;
    const QString copy = one.filePath(QFileInfo(path).fileName());
    QFile::copy(path, copy);
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    Tmainform m;
    m.show();
    m.resize(window);
    m.KeepSize = false; // fitted; a first run would start in keep-size
    m.Udfyld = false;
    QApplication::processEvents();
    const double before = peakMB();
    // Opening shows the first picture already; the runs below show it again, as a step back to it would.
    m.OpenFolder(one.path());
    QApplication::processEvents();

    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        // A changed file is read anew, as a picture edited elsewhere would be; an unchanged one
        // would come from what is already decoded.
        QFile touched(copy);
        if (touched.open(QIODevice::ReadWrite))
            touched.setFileTime(QDateTime::currentDateTime().addSecs(-60 * (i + 1)), QFileDevice::FileModificationTime);
        touched.close();
        QElapsedTimer t;
        t.start();
        m.ShowPicture(0);
        // A picture that takes longer than a step waits for comes in afterwards.
        do
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        while (!m.prefetcher->idle());
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    const HelperPeaks helpers = helperPeaks();
    std::printf("%-5s %5d x %-5d shown in median %7.1f ms (min %7.1f), peak %6.1f MB (window alone %5.1f MB), "
                "helpers %5.1f MB (ended: %5.1f MB), together %6.1f MB\n",
                kind.name, m.w, m.h, times[times.size() / 2], times.front(), peakMB(), before, helpers.running,
                helpers.ended, peakMB() + std::max(helpers.running, helpers.ended));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString folder = QDir::tempPath() + "/vismora-showbench";
    QDir().mkpath(folder);
    if (!makePhotos(folder)) {
        std::fprintf(stderr, "could not write the test pictures to %s\n", qPrintable(folder));
        return 1;
    }
    // A window size may come last, with or without a kind before it.
    QSize window(1000, 700);
    QString windowText = QStringLiteral("1000x700");
    if (argc > 1 && QByteArray(argv[argc - 1]).contains('x')) {
        const QList<QByteArray> parts = QByteArray(argv[argc - 1]).split('x');
        window = QSize(parts.value(0).toInt(), parts.value(1).toInt());
        windowText = QString::fromLatin1(argv[argc - 1]);
        --argc;
        if (window.isEmpty()) {
            std::fprintf(stderr, "not a window size: %s\n", qPrintable(windowText));
            return 1;
        }
    }
    if (argc > 1) {
        for (const Kind &kind : kinds)
            if (qstrcmp(argv[1], kind.name) == 0)
                return runOne(argc, argv, kind, folder, window);
        std::fprintf(stderr, "unknown kind %s\n", argv[1]);
        return 1;
    }
    int status = 0;
    for (const Kind &kind : kinds) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]), {QString::fromUtf8(kind.name), windowText});
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
