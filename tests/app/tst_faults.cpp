// Faults around the two files the program writes: a folder that refuses writing, a full disk,
// a kill in the middle of a write, and damaged files at start. Nothing may be lost.
#include "MenuFiler/menufiler.h"
#include "app/mainform.h"
#include "app/settings.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/linelist.h"
#include "confined/pictureloader.h"
#include "styles/stylemanager.h"
#include "view/picturewidget.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <atomic>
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

// Stands in for a decoder that never ends on files whose name starts with "endless": each
// decode of one stays inside the decoder until the test lets go, as a decoder looping in a
// hostile file would stay for good.
class EndlessDecoder {
public:
    EndlessDecoder()
    {
        setDecodeHookForTesting([this](const QString &path) {
            if (!QFileInfo(path).fileName().startsWith(QLatin1String("endless")))
                return;
            ++m_inside;
            // Let go in the end all the same, so that a window that waits for it fails the test
            // rather than hanging it.
            const QDeadlineTimer safetyNet(30'000);
            while (!m_released && !safetyNet.hasExpired())
                QThread::msleep(2);
            --m_inside;
        });
    }
    ~EndlessDecoder()
    {
        release();
        setDecodeHookForTesting({});
    }
    // Decodes stuck in it right now.
    int inside() const { return m_inside; }
    void release() { m_released = true; }

private:
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_released{false};
};

// A TIFF whose strip is JBIG-coded, with a JBIG header claiming a picture of 185000 x 185000
// pixels: the JBIG decoder asks for 4.3 GB at once before it finds the data cut short.
QByteArray jbigAskingForGigabytes()
{
    QByteArray jbig(36, '\0');
    jbig[2] = 1; // one plane
    qToBigEndian<quint32>(185000, jbig.data() + 4);
    qToBigEndian<quint32>(185000, jbig.data() + 8);
    qToBigEndian<quint32>(128, jbig.data() + 12); // lines per stripe
    // libtiff hands the strip over with its bits in reverse order.
    for (char &c : jbig) {
        quint8 b = quint8(c), r = 0;
        for (int i = 0; i < 8; ++i)
            r |= quint8(((b >> i) & 1) << (7 - i));
        c = char(r);
    }
    struct Entry {
        quint16 tag, type;
        quint32 value;
    };
    // 16 x 16, 4-bit grey: read through libtiff's RGBA path, where the JBIG decoder sits.
    const QList<Entry> entries{{256, 3, 16},    {257, 3, 16}, {258, 3, 4}, {259, 3, 34661}, {262, 3, 1},
                               {273, 4, 0},     {277, 3, 1},  {278, 3, 16}, {279, 4, quint32(jbig.size())}};
    const quint32 dataAt = 8 + 2 + 12 * quint32(entries.size()) + 4;
    QByteArray tiff("II*\0", 4);
    auto put16 = [&tiff](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    put32(8);
    put16(quint16(entries.size()));
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        const quint32 value = e.tag == 273 ? dataAt : e.value;
        if (e.type == 3) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    }
    put32(0);
    return tiff + jbig;
}

QString loaderMessage(const QString &path)
{
    try {
        loadPicture(path);
    } catch (const PictureError &e) {
        return e.message();
    }
    return {};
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
    // A decoder that never ends: the window goes on answering, a step goes on at once, the
    // picture is given up after the time limit, and closing does not wait for it either.
    void decodeThatNeverEnds()
    {
        WindowFixture fx;
        EndlessDecoder endless;
        // Decoding ahead from a reaches z by wrapping back, but not y before both endless files
        // hold a worker each.
        const QString dir = fx.makeFolder(QStringLiteral("Billeder"),
                                          {QStringLiteral("a.png"), QStringLiteral("endless1.png"),
                                           QStringLiteral("endless2.png"), QStringLiteral("z.png")});
        savePicture(dir + QStringLiteral("/y.png"), {60, 20});
        Tmainform &m = fx.start();
        PictureLoadLimits limits;
        limits.decodeTimeoutMs = 1500;
        m.prefetcher->setLimits(limits);
        m.leftPanel->hide();
        m.OpenFolder(dir);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        const QImage first = m.Image->picture();

        // The step moves at once; the picture shown stays while the decode goes on.
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.filListe->selectedRow(), 1);
        QCOMPARE(m.Image->picture(), first);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        QCOMPARE(m.w, 40);
        QVERIFY(endless.inside() > 0);

        // Meanwhile the event loop runs: a timer fires and the next key is handled.
        bool fired = false;
        QTimer::singleShot(10, &m, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 2);
        // With both endless files stuck in decoders, the next picture is decoded all the same.
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 3);
        QTRY_COMPARE(m.opLabel->text(), QStringLiteral("Bredde: 60 Højde: 20"));
        QCOMPARE(m.w, 60);
        QVERIFY(endless.inside() >= 2);
        QVERIFY(fx.dialogs.boxes.isEmpty()); // the stuck decodes asked for earlier bring nothing

        // Back to one of them: given up after the time limit, in one box; the view stays.
        pressKey(m, Qt::Key_Left);
        QCOMPARE(m.Nummer, 2);
        QTRY_COMPARE(fx.dialogs.boxes,
                     QStringList{QStringLiteral("error: The picture took longer than 1.5 seconds to decode and was given up.")});
        QCOMPARE(m.Nummer, 2);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 60 Højde: 20"));

        // Closing while a decode runs: the window goes at once and hears nothing of it later.
        pressKey(m, Qt::Key_Left);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(endless.inside() > 0);
        QVERIFY(m.close());
        QVERIFY(!m.isVisible());
        QTest::qWait(limits.decodeTimeoutMs + 500);
        QCOMPARE(fx.dialogs.boxes.size(), 1);
        fx.stop(); // would hang here if the window waited for its workers
        QVERIFY(endless.inside() > 0);
        endless.release();
        QTRY_COMPARE(endless.inside(), 0);
    }

    // A picture that comes in after its step has returned follows the same rules as one shown
    // at once: its natural size and layout, or the decoder's words in one box; and it is only
    // shown while it is still the picture asked for last.
    void pictureDecodedLate_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("steppedOn");
        QTest::newRow("shown when it comes") << false << false;
        QTest::newRow("failure reported when it comes") << true << false;
        QTest::newRow("dropped after a step on") << false << true;
        QTest::newRow("failure dropped after a step on") << true << true;
    }
    void pictureDecodedLate()
    {
        QFETCH(bool, damaged);
        QFETCH(bool, steppedOn);
        WindowFixture fx;
        EndlessDecoder slow;
        const QString dir = fx.makeFolder(QStringLiteral("Billeder"), {QStringLiteral("a.png"), QStringLiteral("z.png")});
        const QString late = dir + QStringLiteral("/endless.png");
        if (damaged)
            writeBytes(late, "not a picture");
        else
            savePicture(late, {90, 70});
        Tmainform &m = fx.start();
        m.leftPanel->hide();
        m.OpenFolder(dir);
        pressKey(m, Qt::Key_Right);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(slow.inside() > 0);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        if (steppedOn) {
            pressKey(m, Qt::Key_Right);
            QCOMPARE(m.Nummer, 2);
        }
        slow.release();
        QTRY_COMPARE(slow.inside(), 0);
        QTRY_VERIFY(m.prefetcher->idle());
        QCoreApplication::processEvents();
        if (steppedOn || damaged) {
            QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
            QCOMPARE(m.w, 40);
        } else {
            QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 90 Højde: 70"));
            QCOMPARE(m.w, 90);
            QCOMPARE(m.h, 70);
            QCOMPARE(m.Image->picture().size(), QSize(90, 70));
            QCOMPARE(m.Image->size(), QSize(90, 70)); // laid out: keep-size shows it at 100 %
        }
        if (damaged && !steppedOn)
            QCOMPARE(fx.dialogs.boxes, QStringList{QStringLiteral("error: ") + errorBoxText(loaderMessage(late))});
        else
            QCOMPARE(fx.dialogs.boxes, QStringList());
        QCOMPARE(m.Nummer, steppedOn ? 2 : 1);
    }

    // A decoder that asks for gigabytes for a small file: the window answers meanwhile and the
    // error comes in one box within seconds.
    void decodeThatAsksForGigabytes()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder(QStringLiteral("Billeder"), {QStringLiteral("a.png")});
        const QString huge = dir + QStringLiteral("/huge.tif");
        writeBytes(huge, jbigAskingForGigabytes());
        Tmainform &m = fx.start();
        m.leftPanel->hide();
        m.OpenFolder(dir);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        bool fired = false;
        QTimer::singleShot(10, &m, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        // Seconds, not the decode time limit: the TIFF decoder's process may not grow that large,
        // and its failure is reported as such.
        QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.errors.size(), 1, 10'000);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        const QString message = loaderMessage(huge);
        QCOMPARE(message, QStringLiteral("The TIFF decoder failed on this file"));
        QCOMPARE(fx.dialogs.boxes, QStringList{QStringLiteral("error: ") + errorBoxText(message)});
        QCOMPARE(fx.dialogs.boxes.size(), 1);
        // Stepping on goes on as before.
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 0);
        QCOMPARE(fx.dialogs.boxes.size(), 1);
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
