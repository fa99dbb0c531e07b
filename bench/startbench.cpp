// Launch to first picture painted: starts the program (this executable, running the program's own
// start-up) on a folder of 24-megapixel JPEGs shown fitted in a 1000 x 700 window, and compares
// with djpeg's full decode of the same file. Also prints the child's peak memory when fitted and
// after a 500 % zoom has brought the full picture in.
// Usage: startbench [runs]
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

namespace {

// From the kernel's high-water mark of this program's own memory: getrusage's figure carries
// over what the parent had when it started the child.
long peakKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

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
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir home;
    const QString dir = home.filePath("pics");
    QDir().mkpath(dir);
    for (int i = 0; i < 3; ++i)
        photoLike(6000, 4000, quint32(i + 1)).save(QStringLiteral("%1/p%2.jpg").arg(dir).arg(i), "JPEG", 90);

    const QString config = home.filePath("config");
    // The program's own rule for the folder, under the scratch configuration given to the children.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QString settingsDir = settingsPaths().folder;
    QDir().mkpath(settingsDir);
    Settings s;
    s.designName = QStringLiteral("Charcoal Dark Slate");
    s.width = 1000;
    s.height = 700;
    s.keepSize = false;
    s.fileList = false;
    s.controlPanel = false;
    s.dir = dir;
    s.nummer = 0;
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
