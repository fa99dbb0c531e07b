// Launch to first picture painted: starts the program (this executable, running the program's own
// start-up) on a folder of 24-megapixel JPEGs shown fitted in a 1000 x 700 window, and compares
// with djpeg's full decode of the same file. Also prints the child's peak memory when fitted and
// after a 500 % zoom has brought the full picture in.
// Usage: startbench [runs]
//
// startbench folder [runs [count...]]: the cost of a big folder (default 100,000 and 1,000,000
// pictures, hard links to one small JPEG): launch to the first picture painted, less the same on a
// folder of one, against the kernel's own listing of the folder (`ls -f`) in the same run; and
// the program's peak memory with the folder open.
#include "app/mainform.h"
#include "app/program.h"
#include "app/settings.h"
#include "benchphoto.h"
#include "platform/linelist.h"
#include "view/picturewidget.h"
#include "benchstats.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

Tmainform *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<Tmainform *>(w))
            return m;
    return nullptr;
}

// In the child: reports once the picture control has painted a picture.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->objectName() == QLatin1String("Image")) {
            auto *image = static_cast<PictureWidget *>(watched);
            if (image->hasPicture()) {
                m_done = true;
                // Reported right after this paint has run.
                QTimer::singleShot(0, this, [this] { painted(); });
            }
        }
        return false;
    }

private:
    void painted()
    {
        const Tmainform *shown = mainWindow();
        std::fprintf(stderr, "decoded %d x %d, shown %d x %d\n", shown->Image->picture().width(),
                     shown->Image->picture().height(), shown->Image->width(), shown->Image->height());
        std::printf("painted %ld\n", peakKB());
        std::fflush(stdout);
        if (qgetenv("VISMORA_STARTBENCH") != "zoom") {
            QApplication::exit(0);
            return;
        }
        Tmainform *m = mainWindow();
        m->Procent = 500;
        m->ApplyZoom();
        auto *poll = new QTimer(this);
        QElapsedTimer since;
        since.start();
        connect(poll, &QTimer::timeout, this, [m, since] {
            if (m->Image->picture().width() >= m->w || since.elapsed() > 20000) {
                QApplication::processEvents();
                std::printf("zoomed %ld %d\n", peakKB(), m->Image->picture().width());
                std::fflush(stdout);
                QApplication::exit(0);
            }
        });
        poll->start(5);
    }
    bool m_done = false;
};

void installWatch()
{
    if (!qEnvironmentVariableIsEmpty("VISMORA_STARTBENCH"))
        qApp->installEventFilter(new PaintWatch);
}
Q_COREAPP_STARTUP_FUNCTION(installWatch)

struct Child {
    double ms = -1;
    long paintedKB = 0, zoomedKB = 0;
};

Child launch(const QString &self, const QString &config, bool zoom)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("VISMORA_STARTBENCH", zoom ? "zoom" : "1");
    if (env.value("QT_QPA_PLATFORM").isEmpty())
        env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Child c;
    QElapsedTimer t;
    t.start();
    p.start(self, {});
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        if (!p.canReadLine() && !p.waitForReadyRead(30000))
            break;
        while (p.canReadLine()) {
            const QList<QByteArray> words = p.readLine().trimmed().split(' ');
            if (words.first() == "painted") {
                c.ms = t.nsecsElapsed() / 1e6;
                c.paintedKB = words.value(1).toLong();
            } else if (words.first() == "zoomed") {
                c.zoomedKB = words.value(1).toLong();
            }
        }
    }
    p.waitForFinished();
    return c;
}

// A process run to its end, in milliseconds; -1 when it fails.
double processMs(const QString &program, const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForFinished(600'000) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

// count hard links to copies of one picture in a new folder (a file takes some 65,000 links at
// most); false when the file system refuses.
bool linkFolder(const QString &picture, const QString &folder, int count)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder);
    QByteArray source;
    for (int i = 0; i < count; ++i) {
        if (i % 50'000 == 0) {
            source = QFile::encodeName(picture) + '.' + QByteArray::number(i);
            QFile::remove(QFile::decodeName(source));
            if (!QFile::copy(picture, QFile::decodeName(source)))
                return false;
        }
        const QByteArray name = base + "/IMG_" + QByteArray::number(i) + ".jpg";
        if (::link(source.constData(), name.constData()) != 0)
            return false;
    }
    return true;
}

// Settings that open folder at its first picture in a 1000 x 700 window, fitted.
Settings startSettings(const QString &folder)
{
    Settings s;
    s.designName = QStringLiteral("Charcoal Dark Slate");
    s.width = 1000;
    s.height = 700;
    s.keepSize = false;
    s.fileList = false;
    s.controlPanel = false;
    s.dir = folder;
    s.nummer = 0;
    return s;
}

int folderCost(const QString &config, const QString &settingsFile, int runs, const QList<int> &counts)
{
    QTemporaryDir home;
    const QString picture = home.filePath(QStringLiteral("photo.jpg"));
    photoLike(640, 480).save(picture, "JPEG", 90);
    auto launchOn = [&](const QString &folder) {
        // The settings file is rewritten at every close; put the start-up folder back.
        LineList::write(settingsFile, startSettings(folder).lines());
        return launch(QCoreApplication::applicationFilePath(), config, false);
    };
    const QString one = home.filePath(QStringLiteral("one"));
    linkFolder(picture, one, 1);
    std::printf("folder cost: launch to first picture painted, less the launch on a folder of one; %d runs, "
                "medians\n",
                runs);
    for (int count : counts) {
        const QString folder = home.filePath(QStringLiteral("pics%1").arg(count));
        QElapsedTimer making;
        making.start();
        if (!linkFolder(picture, folder, count)) {
            std::printf("%9d pictures: cannot make the folder\n", count);
            continue;
        }
        std::vector<double> small, big, listing;
        long peak = 0;
        for (int i = 0; i < runs; ++i) {
            small.push_back(launchOn(one).ms);
            const Child c = launchOn(folder);
            big.push_back(c.ms);
            peak = std::max(peak, c.paintedKB);
            listing.push_back(processMs(QStringLiteral("ls"), {QStringLiteral("-f"), folder}));
        }
        const double cost = median(big) - median(small);
        std::printf("%9d pictures: launch %.1f ms (folder of one %.1f ms), folder cost %.1f ms; ls -f %.1f ms; "
                    "cost %.2f x ls; peak memory %.1f MB (made in %.1f s)\n",
                    count, median(big), median(small), cost, median(listing), cost / median(listing),
                    peak / 1024.0, making.elapsed() / 1000.0);
        QDir(folder).removeRecursively();
    }
    return 0;
}

double djpegMs(const QString &path)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("djpeg", {"-outfile", "/dev/null", path});
    if (!p.waitForFinished() || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("VISMORA_STARTBENCH")) {
        char *only[] = {argv[0], nullptr};
        int one = 1;
        return runProgram(one, only);
    }
    QCoreApplication app(argc, argv);
    const bool folderMode = argc > 1 && qstrcmp(argv[1], "folder") == 0;
    const int first = folderMode ? 2 : 1;
    const int runs = argc > first ? std::max(1, atoi(argv[first])) : (folderMode ? 3 : 7);
    QTemporaryDir home;
    const QString config = home.filePath("config");
    // The program's own rule for the folder, under the scratch configuration given to the children.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QString settingsDir = settingsPaths().folder;
    QDir().mkpath(settingsDir);
    if (folderMode) {
        QList<int> counts;
        for (int i = first + 1; i < argc; ++i)
            counts.append(atoi(argv[i]));
        if (counts.isEmpty())
            counts = {100'000, 1'000'000};
        return folderCost(config, settingsDir + "/egenskaber.txt", runs, counts);
    }

    const QString dir = home.filePath("pics");
    QDir().mkpath(dir);
    for (int i = 0; i < 3; ++i)
        photoLike(6000, 4000, quint32(i + 1)).save(QStringLiteral("%1/p%2.jpg").arg(dir).arg(i), "JPEG", 90);
    const Settings s = startSettings(dir);
    LineList::write(settingsDir + "/egenskaber.txt", s.lines());

    std::vector<double> djpeg, start, painted, zoomed;
    for (int i = 0; i < runs; ++i) {
        djpeg.push_back(djpegMs(dir + "/p0.jpg"));
        // The settings file is rewritten at every close; put the start-up folder back.
        LineList::write(settingsDir + "/egenskaber.txt", s.lines());
        const Child c = launch(QCoreApplication::applicationFilePath(), config, false);
        start.push_back(c.ms);
        painted.push_back(c.paintedKB / 1024.0);
    }
    LineList::write(settingsDir + "/egenskaber.txt", s.lines());
    const Child z = launch(QCoreApplication::applicationFilePath(), config, true);
    std::printf("24 MP JPEG (6000 x 4000), window 1000 x 700, fitted, %d runs\n", runs);
    std::printf("  djpeg full decode (process):   median %.1f ms\n", median(djpeg));
    std::printf("  launch to picture painted:     median %.1f ms  (%.2f x djpeg)\n", median(start),
                median(start) / median(djpeg));
    std::printf("  peak memory, shown fitted:     median %.1f MB\n", median(painted));
    std::printf("  peak memory, after 500 %% zoom: %.1f MB\n", z.zoomedKB / 1024.0);
    return 0;
}
