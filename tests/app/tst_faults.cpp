// Faults around the two files the program writes: a folder that refuses writing, a full disk,
// a kill in the middle of a write, and damaged files at start. Nothing may be lost.
#include "MenuFiler/menufiler.h"
#include "app/mainform.h"
#include "app/settings.h"
#include "common/fixture.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/linelist.h"
#include "styles/stylemanager.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <utility>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The old and the new content of the file a killed writer rewrites: large enough that a write
// takes a while, so that kills land inside it.
std::pair<QStringList, QStringList> twoVersions()
{
    QStringList a, b;
    for (int i = 0; i < 5000; ++i) {
        a << QStringLiteral("linje %1 af den gamle fil").arg(i);
        b << QStringLiteral("linje %1 af den nye fil æøå €").arg(i);
    }
    return {a, b};
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Root passes every permission check, so a read-only folder would not refuse it. While one of
// these lives, the process gives up the capabilities that override file modes (only from its
// effective set, so they can be taken back) and a read-only folder refuses it as it would a user.
class FileModesApply {
public:
    FileModesApply()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        reduced[0].effective &= ~mask;
        m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FileModesApply()
    {
        if (m_changed)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// Files beyond a size fail to grow, as on a full disk: the write reports an error rather than
// the process being stopped by the signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        const rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

QString settingsPath(WindowFixture &fx) { return fx.settingsDir() + QStringLiteral("/egenskaber.txt"); }
QString recentPath(WindowFixture &fx) { return fx.settingsDir() + QStringLiteral("/reopendir.txt"); }

// A settings file and a recent-items file as an earlier run left them.
void writeOldFiles(WindowFixture &fx)
{
    fx.writeSettings({"Jet", "9", "800", "600", "1", "1", "0", "", "0", "0", "0"});
    QStringList recent{"10", "10"};
    for (int i = 0; i < 10; ++i)
        recent << QStringLiteral("Mappe %1").arg(i) << QStringLiteral("/billeder/en/lang/sti/til/mappe/%1").arg(i);
    LineList::write(recentPath(fx), recent);
}

// What the reader of that file reports first, as the window should show it.
QString readerProblem(const QString &path)
{
    QString problem;
    try {
        if (path.endsWith(QLatin1String("egenskaber.txt"))) {
            Settings::parse(LineList::read(path), &problem);
        } else {
            TReopenFiler filer;
            filer.setItemtype(itBibliotek);
            filer.setItemfile(path);
            filer.HentReopenFiler();
        }
    } catch (const VismoraError &e) {
        problem = e.message();
    }
    return problem;
}

// Drops the paths on the window as the shell would; true when the window took the drop.
bool dropOn(QWidget &window, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

// Records as "caption|name".
QStringList flat(const TReopen &records)
{
    QStringList out;
    for (const TReopenRec &r : records)
        out << r.Caption + QLatin1Char('|') + r.Filnavn;
    return out;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void readOnlySettingsFolderAtClosing()
    {
        WindowFixture fx;
        writeOldFiles(fx);
        const QByteArray oldSettings = readBytes(settingsPath(fx));
        const QByteArray oldRecent = readBytes(recentPath(fx));
        Tmainform &m = fx.start();
        m.Edit->setText(QStringLiteral("17"));
        const QString dir = fx.settingsDir();
        const QFile::Permissions writable = QFile::permissions(dir);
        {
            FileModesApply modes;
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                   | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            QFile probe(dir + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(dir, writable);
                QSKIP("this process writes into read-only folders (it holds CAP_DAC_OVERRIDE and cannot drop it)");
            }
            QVERIFY(!m.close());
            QVERIFY(m.isVisible());
            QCOMPARE(fx.dialogs.errors.size(), 1);
            QVERIFY2(fx.dialogs.errors.first().startsWith(QStringLiteral("Cannot create file \"") + settingsPath(fx)),
                     qPrintable(fx.dialogs.errors.first()));
            QVERIFY(QFile::setPermissions(dir, writable));
        }
        QCOMPARE(readBytes(settingsPath(fx)), oldSettings);
        QCOMPARE(readBytes(recentPath(fx)), oldRecent);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2); // no half-written leftovers

        QVERIFY(m.close());
        QCOMPARE(fx.dialogs.errors.size(), 1);
        QCOMPARE(LineList::read(settingsPath(fx)).at(1), QStringLiteral("17"));
        QCOMPARE(LineList::read(recentPath(fx)).size(), 22);
    }

    void diskFullAtClosing_data()
    {
        QTest::addColumn<rlim_t>("limit");
        QTest::addColumn<bool>("settingsSaved");
        // The settings file is about 40 bytes, the recent-items file about 470.
        QTest::newRow("no room for either") << rlim_t(8) << false;
        QTest::newRow("room for the settings only") << rlim_t(200) << true;
    }
    void diskFullAtClosing()
    {
        QFETCH(rlim_t, limit);
        QFETCH(bool, settingsSaved);
        WindowFixture fx;
        writeOldFiles(fx);
        const QByteArray oldSettings = readBytes(settingsPath(fx));
        const QByteArray oldRecent = readBytes(recentPath(fx));
        Tmainform &m = fx.start();
        m.Edit->setText(QStringLiteral("17"));
        {
            FileSizeLimit full(limit);
            QVERIFY(!m.close());
        }
        QCOMPARE(fx.dialogs.errors.size(), 1);
        const QString failed = settingsSaved ? recentPath(fx) : settingsPath(fx);
        QCOMPARE(fx.dialogs.errors.first(), QStringLiteral("Cannot create file \"%1\". File too large.").arg(failed));
        if (settingsSaved)
            QCOMPARE(LineList::read(settingsPath(fx)).at(1), QStringLiteral("17"));
        else
            QCOMPARE(readBytes(settingsPath(fx)), oldSettings);
        QCOMPARE(readBytes(recentPath(fx)), oldRecent);
        QCOMPARE(QDir(fx.settingsDir()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        QVERIFY(m.close());
        QCOMPARE(LineList::read(settingsPath(fx)).at(1), QStringLiteral("17"));
        QCOMPARE(readBytes(recentPath(fx)), oldRecent);
    }

    // A writer killed at random moments leaves the old file or the new one, never a mix.
    void killedWhileWriting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("egenskaber.txt"));
        const auto [a, b] = twoVersions();
        // Kills at random moments over a few write times, so that they land in every phase.
        QElapsedTimer timer;
        timer.start();
        LineList::write(path, b);
        LineList::write(path, a);
        const int spanUs = int(std::max<qint64>(timer.nsecsElapsed() / 1000 * 2, 2000));
        const QByteArray bytesA = readBytes(path);
        const QByteArray bytesB = LineList::encode(b);
        int sawA = 0, sawB = 0;
        for (int round = 0; round < 30 || ((sawA == 0 || sawB == 0) && round < 300); ++round) {
            // A process of its own rather than a fork: a fork of this process, whose other threads
            // may hold locks, could leave the child stuck before its first write.
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-until-killed"), path});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(10000));
            usleep(useconds_t(QRandomGenerator::global()->bounded(spanUs)));
            kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished();
            const QByteArray now = readBytes(path);
            QVERIFY2(now == bytesA || now == bytesB,
                     qPrintable(QStringLiteral("round %1: a file of %2 bytes that is neither").arg(round).arg(now.size())));
            (now == bytesA ? sawA : sawB)++;
        }
        // Both outcomes seen shows the kills did land during writing.
        QVERIFY2(sawA > 0 && sawB > 0, qPrintable(QStringLiteral("old %1, new %2").arg(sawA).arg(sawB)));
    }

    void damagedFilesAtStart_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("recentKept"); // the recent folders read before the damage

        QRandomGenerator random(1234);
        QByteArray garbage(1 << 20, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / 4);
        // A megabyte that starts like numbers, so the damage lies further in.
        const QByteArray hugeLine = QByteArray(8 << 20, '7');
        QByteArray mixed = "\xEF\xBB\xBF" "Jet\r\n5\r\n\xE6\xF8\xE5\r\n";
        mixed += QByteArray("\xFF\xFE" "8\x00" "0\x00" "0\x00", 8) + "\r\n1\n\x80\x81\xC3\r\n\x00\x00\r\n";
        const QByteArray cutShort = "10\r\n3\r\nSommer\r\n/fotos/Sommer\r\nJul\r\n/fotos/Jul\r\nP\xE5ske\r\n";

        const QString tooBig = QStringLiteral("'%1\u2026' is not a valid integer value.").arg(QString(200, QLatin1Char('7')));
        QTest::newRow("settings: a megabyte of garbage") << "egenskaber.txt" << garbage << QString() << QStringList();
        QTest::newRow("settings: one huge line") << "egenskaber.txt" << hugeLine << "List index out of bounds (1)" << QStringList();
        QTest::newRow("settings: mixed encodings") << "egenskaber.txt" << mixed << QString() << QStringList();
        QTest::newRow("recent items: a megabyte of garbage") << "reopendir.txt" << garbage << QString() << QStringList();
        QTest::newRow("recent items: one huge line") << "reopendir.txt" << hugeLine + "\r\n" + hugeLine << tooBig << QStringList();
        QTest::newRow("recent items: mixed encodings") << "reopendir.txt" << mixed << QString() << QStringList();
        QTest::newRow("recent items: cut short in the third record")
            << "reopendir.txt" << cutShort << "List index out of bounds (7)"
            << QStringList{"Sommer|/fotos/Sommer", "Jul|/fotos/Jul"};
    }
    void damagedFilesAtStart()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(QStringList, recentKept);
        const bool recent = file == QLatin1String("reopendir.txt");
        WindowFixture fx;
        writeBytes(fx.settingsDir() + QLatin1Char('/') + file, content);
        const QString pictures = fx.makeFolder(QStringLiteral("Billeder"), {QStringLiteral("a.png")});
        Tmainform &m = fx.start();
        // One error box, short enough to be shown, reporting what the strict reader meets first.
        QCOMPARE(fx.dialogs.errors.size(), 1);
        const QString shown = fx.dialogs.errors.first();
        QVERIFY2(shown.size() < 400, qPrintable(shown.left(400)));
        if (!error.isEmpty())
            QCOMPARE(shown, error);
        QCOMPARE(shown, errorBoxText(readerProblem(fx.settingsDir() + QLatin1Char('/') + file)));
        for (const QString &other : fx.dialogs.closeErrors)
            QVERIFY2(other.size() < 400, qPrintable(other.left(400)));

        // Start-up went on past the damage: the style list is filled and the window takes drops.
        QCOMPARE(m.designBox->count(), styleNames().size());
        QVERIFY(dropOn(m, {pictures}));
        QCOMPARE(m.Dir, pictures);
        if (recent) {
            QCOMPARE(flat(m.ReopenDir->records()), recentKept);
            // A damaged maximum leaves the list usable rather than refusing every folder.
            QCOMPARE(m.ReopenDir->Filantal(), 10);
        }
        fx.dialogs.clear();

        // The next save is sound: both files read back without complaint.
        QVERIFY(m.close());
        QVERIFY(fx.dialogs.errors.isEmpty());
        fx.stop();
        if (recent) {
            // A style that exists, not the empty name the first run starts with.
            const QString style = LineList::read(settingsPath(fx)).at(0);
            QVERIFY2(styleNames().contains(style), qPrintable(style));
        }
        Tmainform &again = fx.start();
        QVERIFY2(fx.dialogs.errors.isEmpty(), qPrintable(fx.dialogs.errors.join(QLatin1Char('\n'))));
        QCOMPARE(LineList::read(settingsPath(fx)).size(), 11);
        if (recent) {
            QVERIFY2(fx.dialogs.closeErrors.isEmpty(), qPrintable(fx.dialogs.closeErrors.join(QLatin1Char('\n'))));
            QCOMPARE(flat(again.ReopenDir->records()), recentKept);
            QCOMPARE(again.ReopenDir->Filantal(), 10);
        }
    }
};

int main(int argc, char *argv[])
{
    // The writer that killedWhileWriting kills: rewrites the file with the two versions until then.
    if (argc == 3 && qstrcmp(argv[1], "--write-until-killed") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const auto [a, b] = twoVersions();
        std::fputs("writing\n", stdout);
        std::fflush(stdout);
        for (;;) {
            LineList::write(path, b);
            LineList::write(path, a);
        }
    }
    QApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
