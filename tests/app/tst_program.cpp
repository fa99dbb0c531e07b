// The program entry as a process of its own: this executable, started with --as-program, runs
// the program as main() would and closes its window as soon as the event loop runs, so that
// the settings it stores at closing tell what it opened.
#include "app/aboutbox.h"
#include "app/mainform.h"
#include "app/program.h"
#include "browse/filestamp.h"
#include "browse/prefetcher.h"
#include "common/fixture.h"
#include "confined/pictureloader.h"
#include "view/picturewidget.h"

#include <QApplication>
#include <QColorSpace>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <QImage>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool g_asProgram = false;

// Once the program has made its About window and shows its main window: keys and double clicks
// of a person looking for it, then a report of the windows on screen besides the main window.
void lookForTheAboutWindow(const QString &report)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, report] {
        Tmainform *main = nullptr;
        bool made = false;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            main = main ? main : qobject_cast<Tmainform *>(w);
            made = made || qobject_cast<TAboutBox *>(w);
        }
        if (!made || !main || !main->isVisible())
            return;
        poll->stop();
        for (Qt::Key key : {Qt::Key_F1, Qt::Key_A, Qt::Key_H, Qt::Key_Question})
            for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier),
                                               Qt::KeyboardModifiers(Qt::AltModifier)})
                QTest::keyClick(main->windowHandle(), key, mods);
        for (int i = 0; i < 2; ++i) // full screen on and off
            QTest::mouseDClick(main->windowHandle(), Qt::LeftButton, {}, main->Image->mapTo(main, main->Image->rect().center()));
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && w->isVisible())
                shown << QString::fromLatin1(w->metaObject()->className());
        QFile out(report);
        if (out.open(QIODevice::WriteOnly))
            out.write(("made; shown besides the main window: " + shown.join(", ")).toUtf8());
        QApplication::closeAllWindows();
    });
    poll->start(20);
}

void closeOnceRunning()
{
    if (!g_asProgram)
        return;
    if (qEnvironmentVariableIsSet("TST_PROGRAM_ABOUT"))
        lookForTheAboutWindow(qEnvironmentVariable("TST_PROGRAM_ABOUT"));
    else
        QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
}
Q_COREAPP_STARTUP_FUNCTION(closeOnceRunning)

QByteArray readBytes(const QByteArray &path)
{
    QByteArray out;
    if (FILE *f = std::fopen(path.constData(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, qsizetype(n));
        std::fclose(f);
    }
    return out;
}

// Runs the program with these raw argument bytes in the working folder given; its exit status,
// or -1 when it did not end in time.
int runAsProgram(const QByteArray &argument, const QByteArray &workingFolder)
{
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray flag = "--as-program";
    char *argv[] = {const_cast<char *>(self.constData()), const_cast<char *>(flag.constData()),
                    const_cast<char *>(argument.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.constData());
    pid_t child = 0;
    const int started = posix_spawn(&child, self.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    const QDeadlineTimer deadline(60'000);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        QThread::msleep(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture that carries a profile of its own, so that its colours are converted for the display.
bool writeProfiledPng(const QString &path)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(200, 80, 40));
    picture.setColorSpace(QColorSpace::AdobeRgb);
    return picture.save(path, "PNG");
}

std::atomic<bool> g_decodeEntered{false};
std::atomic<bool> g_decodeReleased{false};

// Runs last of all at the end of the process, after the destructors of every static made after
// it was registered: lets the decode that was left waiting go on, and waits for it to end.
void releaseTheLeftDecode()
{
    g_decodeReleased = true;
    const QDeadlineTimer deadline(20'000);
    while (PicturePrefetcher::threadsRunning() > 0) {
        if (deadline.hasExpired())
            std::_Exit(3);
        QThread::msleep(1);
    }
}

// The process ends while a worker of a prefetcher that has gone is still inside a decode, as
// when the window closes on a picture that takes long; the decode then goes on, converting its
// colours, while the process's statics are being destroyed. 0 when it ends cleanly.
int endDuringDecode(int argc, char *argv[], const QString &folder)
{
    std::atexit(&releaseTheLeftDecode);
    QCoreApplication app(argc, argv);
    // What converting colours keeps is made before the end, as a viewer that showed a picture has it.
    if (loadPictureForView(folder + QStringLiteral("/first.png"), ShownSize(), PictureLoadLimits()).image.isNull())
        return 4;
    setDecodeHookForTesting([](const QString &path) {
        if (!path.endsWith(QLatin1String("/left.png")))
            return;
        g_decodeEntered = true;
        while (!g_decodeReleased)
            QThread::msleep(1);
    });
    {
        PicturePrefetcher prefetcher(48LL * 1024 * 1024);
        const QString left = folder + QStringLiteral("/left.png");
        prefetcher.show(left, FileStamp::of(left), ShownSize(), std::chrono::milliseconds(0));
        const QDeadlineTimer deadline(20'000);
        while (!g_decodeEntered) {
            if (deadline.hasExpired())
                return 5;
            QThread::msleep(1);
        }
    }
    return 0;
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    // A decode left running when its prefetcher goes may go on while the process ends: it
    // finishes with what it shares with the viewer intact, and the process ends cleanly (the
    // address sanitizer's run tells a use of what was destroyed).
    void endingWhileADecodeGoesOn()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(writeProfiledPng(folder.filePath(QStringLiteral("first.png"))));
        QVERIFY(writeProfiledPng(folder.filePath(QStringLiteral("left.png"))));
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray flag = "--end-during-decode";
        const QByteArray path = QFile::encodeName(folder.path());
        char *argv[] = {const_cast<char *>(self.constData()), const_cast<char *>(flag.constData()),
                        const_cast<char *>(path.constData()), nullptr};
        pid_t child = 0;
        QCOMPARE(posix_spawn(&child, self.constData(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        const QDeadlineTimer deadline(60'000);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                QFAIL("the process did not end");
            }
            QThread::msleep(20);
        }
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // An argument from an old Latin-1 disk (bytes E6 and F8, no UTF-8) opens its folder, which
    // the settings then store with those bytes.
    void argumentThatIsNoUtf8_data()
    {
        QTest::addColumn<QByteArray>("argument"); // "~" stands for the temporary home
        QTest::addColumn<QByteArray>("workingFolder");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("folder") << QByteArray("~/ferie\xE6") << QByteArray("~") << QByteArray("~/ferie\xE6");
        QTest::newRow("file in it") << QByteArray("~/ferie\xE6/f\xF8r.png") << QByteArray("~")
                                    << QByteArray("~/ferie\xE6/");
        QTest::newRow("file in the working folder")
            << QByteArray("f\xF8r.png") << QByteArray("~/ferie\xE6") << QByteArray("~/ferie\xE6/");
    }
    void argumentThatIsNoUtf8()
    {
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, workingFolder);
        QFETCH(QByteArray, stored);
        QTemporaryDir home;
        const auto cleanUp = qScopeGuard([&home] { removeTree(home.path()); });
        const QByteArray base = QFile::encodeName(home.path());
        argument.replace('~', base);
        workingFolder.replace('~', base);
        stored.replace('~', base);

        const QByteArray folder = base + "/ferie\xE6";
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(home.filePath(QStringLiteral("plain.png")), "PNG"));
        QCOMPARE(std::rename((base + "/plain.png").constData(), (folder + "/f\xF8r.png").constData()), 0);

        qputenv("XDG_CONFIG_HOME", base + "/config");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QCOMPARE(runAsProgram(argument, workingFolder), 0);

        const QList<QByteArray> lines = readBytes(base + "/config/Vismora/Indstillinger/egenskaber.txt").split('\n');
        QCOMPARE(lines.size(), 12); // eleven lines, each ended
        QCOMPARE(lines.at(7), stored + '\r');
        QCOMPARE(lines.at(8), QByteArray("0\r")); // its first picture was shown
    }

    // A decoder that never ends holds up neither the close nor the end of the process: the
    // settings are written and the program ends with its own status.
    void exitDoesNotWaitForADecoderThatNeverEnds()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("pics"));
        QVERIFY(QDir().mkpath(folder));
        savePicture(folder + QStringLiteral("/endless.png"), {30, 20});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TST_PROGRAM_ENDLESS_DECODER", "1");
        const auto unset = qScopeGuard([] { qunsetenv("TST_PROGRAM_ENDLESS_DECODER"); });
        QCOMPARE(runAsProgram(QFile::encodeName(folder), QFile::encodeName(home.path())), 0);
        const QList<QByteArray> lines =
            readBytes(QFile::encodeName(home.filePath(QStringLiteral("config/Vismora/Indstillinger/egenskaber.txt"))))
                .split('\n');
        QCOMPARE(lines.size(), 12);
        QCOMPARE(lines.at(7), QFile::encodeName(folder) + '\r');
    }

    // The program's own About window is made at start, and no key or double click shows it.
    void aboutWindowIsMadeAndNeverShown()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("pics"));
        QVERIFY(QDir().mkpath(folder));
        savePicture(folder + QStringLiteral("/a.png"), {30, 20});
        const QString report = home.filePath(QStringLiteral("report.txt"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TST_PROGRAM_ABOUT", QFile::encodeName(report));
        const auto unset = qScopeGuard([] { qunsetenv("TST_PROGRAM_ABOUT"); });
        QCOMPARE(runAsProgram(QFile::encodeName(folder), QFile::encodeName(home.path())), 0);
        QCOMPARE(readBytes(QFile::encodeName(report)), QByteArray("made; shown besides the main window: "));
    }
};

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--end-during-decode") == 0)
        return endDuringDecode(argc, argv, QFile::decodeName(argv[2]));
    if (argc >= 2 && qstrcmp(argv[1], "--as-program") == 0) {
        g_asProgram = true;
        if (qEnvironmentVariableIsSet("TST_PROGRAM_ENDLESS_DECODER")) {
            setDecodeHookForTesting([](const QString &path) {
                if (path.endsWith(QLatin1String("/endless.png")))
                    for (;;)
                        QThread::sleep(1);
            });
        }
        argv[1] = argv[0];
        return runProgram(argc - 1, argv + 1);
    }
    QApplication app(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program.moc"
