// The wall tried from the wrong side, through the real window: a person steps onto a picture
// whose decoder a crafted file has taken over. A stand-in helper (vismora-standin), started and
// confined exactly as the real one, answers the real loader with lies, or tries to reach out of
// its confinement while it answers. The window must refuse the lie or show it as plain text, in
// one box, keep its memory, keep its terminal clean, and go on with the next picture.
#include "app/mainform.h"
#include "common/fixture.h"
#include "common/testpictures.h"
#include "confined/helperpool.h"
#include "confined/metafileloader.h"
#include "confined/pictureloader.h"
#include "decode/jpeg/jpegbounds.h"
#include "platform/dialogs.h"
#include "view/picturewidget.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What the viewer may grow by while a lie or a crafted file is stepped onto: room for the window
// and its decodes of small pictures (and the address sanitizer's quarantine in the checked
// builds), far below the gigabyte a lie or a crafted JPEG goes for.
constexpr qint64 kViewerGrowth = 384 * kMiB;
// What the viewer may pass on of a helper's standard error for the few pictures of a walk.
constexpr qint64 kMostPrinted = 512 * 1024;
// A box comes within this, or the test fails rather than hangs.
constexpr int kPatientMs = 30'000;

const QString unreadable = QStringLiteral("error: The PNG decoder gave an unreadable answer.");
const QString brokeOff = QStringLiteral("error: The PNG decoder failed on this file.");

QString standIn()
{
    return QStringLiteral(VISMORA_STANDIN_HELPER);
}

// A field of /proc/self/status, in bytes.
qint64 ownStatus(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field) && line.at(qsizetype(std::strlen(field))) == ':')
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// From here VmHWM counts the resident memory's peak afresh.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        qWarning("cannot reset the peak of resident memory");
}

// The paths of the entries of a folder of /proc, which Qt's listing passes over.
QList<QByteArray> entriesOf(const char *folder)
{
    QList<QByteArray> paths;
    DIR *dir = opendir(folder);
    while (const dirent *entry = dir ? readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.')
            paths.append(QByteArray(folder) + '/' + entry->d_name);
    }
    if (dir)
        closedir(dir);
    return paths;
}

QByteArray linkOf(const QByteArray &path)
{
    char link[256] = {};
    return readlink(path.constData(), link, sizeof link - 1) > 0 ? QByteArray(link) : QByteArray();
}

// The memory that the answer files this process still maps or holds open take, whether mapped
// or not: a helper that wrote more into one than its answer must not leave it to the viewer.
// Reading a mapped file's size needs the right to open /proc/self/map_files; without it the
// system's shared memory stands in, which other programs move too.
qint64 answerFilesHeld()
{
    qint64 bytes = 0;
    QSet<quint64> seen;
    for (const QByteArray &path : entriesOf("/proc/self/map_files") + entriesOf("/proc/self/fd")) {
        if (!linkOf(path).startsWith("/memfd:vismora-picture"))
            continue;
        struct stat file {};
        if (stat(path.constData(), &file) != 0)
            return -1;
        if (!seen.contains(file.st_ino))
            bytes += qint64(file.st_blocks) * 512;
        seen.insert(file.st_ino);
    }
    return bytes;
}

qint64 systemSharedMemory()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Shmem:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The viewer's memory from before a walk: a helper may not leave it holding what the helper
// wrote into an answer file, nor make it grow by what a lie or a crafted file asks for.
class MemoryWatch {
public:
    MemoryWatch() : m_shared(systemSharedMemory())
    {
        resetPeak();
        m_resident = ownStatus("VmRSS");
    }
    // What the viewer took that it should not have; empty when nothing.
    QString taken() const
    {
        const qint64 held = answerFilesHeld();
        if (held >= 16 * kMiB || (held < 0 && systemSharedMemory() - m_shared >= 512 * kMiB))
            return QStringLiteral("answer files hold %1 bytes").arg(held);
        const qint64 grown = ownStatus("VmHWM") - m_resident;
        if (grown >= kViewerGrowth)
            return QStringLiteral("the viewer grew by %1 bytes").arg(grown);
        return {};
    }

private:
    qint64 m_shared;
    qint64 m_resident = 0;
};

// The pipes, memory files and sockets this process holds: what a helper could hand it.
int descriptorsHeld()
{
    int count = 0;
    for (const QByteArray &path : entriesOf("/proc/self/fd")) {
        const QByteArray target = linkOf(path);
        count += target.startsWith("pipe:") || target.startsWith("socket:") || target.startsWith("/memfd:") ? 1 : 0;
    }
    return count;
}

// A process's state letter from /proc; empty when it is gone.
QByteArray processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1);
}

// The processes of that name this process started and that have not ended.
QList<qint64> childrenNamed(const QByteArray &name)
{
    QList<qint64> children;
    const QByteArray parent = QByteArray::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.toLongLong() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (text.contains("(" + name + ")") && after.value(1) == parent && after.value(0) != "Z")
            children.append(entry.toLongLong());
    }
    return children;
}

// Standard error sent to a file while one lives: what the viewer passes on of its helpers'.
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = dup(STDERR_FILENO);
            dup2(m_file.handle(), STDERR_FILENO);
        }
    }
    ~CapturedStandardError() { restore(); }
    QByteArray bytes()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Whether text holds anything a terminal takes as a command: the escape and the bell, and the
// C1 controls, raw or as UTF-8.
bool drivesATerminal(const QByteArray &text)
{
    if (text.contains('\x1b') || text.contains('\x07'))
        return true;
    for (const QChar c : QString::fromUtf8(text))
        if (c.unicode() >= 0x80 && c.unicode() < 0xA0)
            return true;
    return false;
}

// A folder a person walks through, the window started on it: a good picture, the one a crafted
// file stands for (the stand-in lies about anything that is no PNG), and another good one.
QString walkFolder(WindowFixture &fx, const QString &name, const QByteArray &crafted)
{
    const QString dir = fx.home.filePath(QStringLiteral("Billeder"));
    QDir().mkpath(dir);
    savePicture(dir + QStringLiteral("/a.png"), {40, 30});
    writeBytes(dir + QLatin1Char('/') + name, crafted);
    savePicture(dir + QStringLiteral("/c.png"), {60, 20});
    // Fitted into the window, the file list hidden so that the arrows step.
    fx.writeSettings({"Jet", "9", "800", "600", "0", "0", "1", "", "0", "0", "0"});
    return dir;
}

// Starts the window on the folder with the decode time limit given (from the first decode for
// the screen on; the stand-in lies to no other), and waits until the pictures around the first
// are decoded ahead.
Tmainform &startOn(WindowFixture &fx, const QString &dir, int decodeTimeoutMs = PictureLoadLimits().decodeTimeoutMs)
{
    Tmainform &m = fx.create({dir});
    PictureLoadLimits limits;
    limits.decodeTimeoutMs = decodeTimeoutMs;
    m.prefetcher->setLimits(limits);
    fx.show();
    if (!QTest::qWaitFor([&m] { return m.prefetcher->idle(); }, kPatientMs))
        qWarning("the pictures around the first were not decoded ahead");
    return m;
}

// The window goes on: with the real helper back, the next picture shows and brings no box.
bool goesOn(WindowFixture &fx, Tmainform &m, qsizetype boxes)
{
    HelperPool::setProgramForTesting({});
    pressKey(m, Qt::Key_Right);
    const bool shown = QTest::qWaitFor(
        [&m] { return m.opLabel->text() == QStringLiteral("Bredde: 60 Højde: 20") && m.prefetcher->idle(); }, kPatientMs);
    if (!shown)
        qWarning("the next picture did not show: %s", qPrintable(m.opLabel->text()));
    return shown && m.Nummer == 2 && fx.dialogs.boxes.size() == boxes;
}

// A process of the same user for a helper to aim signals at.
class Bystander {
public:
    Bystander()
    {
        m_sleep.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        if (!m_sleep.waitForStarted())
            qFatal("cannot start sleep");
    }
    ~Bystander()
    {
        m_sleep.kill();
        m_sleep.waitForFinished();
    }
    qint64 pid() const { return m_sleep.processId(); }
    // Alive and sleeping: not ended, not on its way out.
    bool unharmed() const
    {
        const QByteArray state = processState(pid());
        return state == "S" || state == "R";
    }

private:
    QProcess m_sleep;
};

// --- Crafted JPEGs --------------------------------------------------------------------------

QByteArray progressiveJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x / 16 + y / 12) % 2 * 190 + 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    return writer.write(image) ? bytes : QByteArray();
}

// The JPEG's frame header made to claim the size, every component at full resolution: a few
// hundred bytes that ask for the coefficients of the whole claimed picture.
QByteArray claiming(QByteArray jpeg, QSize size)
{
    const qsizetype frame = jpeg.indexOf("\xff\xc2");
    if (frame < 0)
        return {};
    qToBigEndian<quint16>(quint16(size.height()), jpeg.data() + frame + 5);
    qToBigEndian<quint16>(quint16(size.width()), jpeg.data() + frame + 7);
    for (int i = 0; i < quint8(jpeg[frame + 9]); ++i)
        jpeg[frame + 10 + 3 * i + 1] = 0x11;
    return jpeg;
}

// The JPEG with its last scan given again until it has total scans; each costs a pass over every
// block of the picture.
QByteArray withScans(const QByteArray &jpeg, int total)
{
    // The tables the last scan was coded with stay in force for its repetitions.
    const qsizetype lastScan = jpeg.lastIndexOf("\xff\xda");
    const qsizetype end = jpeg.lastIndexOf("\xff\xd9");
    if (lastScan < 0 || end < lastScan)
        return {};
    const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
    int scans = int(jpeg.count("\xff\xda"));
    QByteArray out = jpeg.left(end);
    for (; scans < total; ++scans)
        out += scan;
    return out + jpeg.mid(end);
}

// Shows the real error box, as the program does, and reads it while it is up.
class RealBoxes : public RecordingDialogs {
public:
    RealBoxes() : RecordingDialogs(false) {}
    void error(const QString &text) override
    {
        RecordingDialogs::error(text);
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, &look, [this, &look] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            look.stop();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                shown.append({label->textFormat(), label->text()});
            box->accept();
        });
        look.start();
        DialogService::error(text);
    }
    struct Label {
        Qt::TextFormat format;
        QString text;
    };
    QList<Label> shown;
};

} // namespace

class TestWall : public QObject {
    Q_OBJECT

private slots:
    void lyingMetafileHelper_data();
    void lyingMetafileHelper();
    void cleanup() { HelperPool::setProgramForTesting({}); }

    // A lie about the answer, on the picture a person steps onto: the window refuses it in the
    // loader's words, or shows the helper's words as plain text, in one box, and goes on. The
    // viewer's memory, its terminal and its descriptors stay its own throughout.
    void lyingHelper_data()
    {
        QTest::addColumn<QString>("lie");
        QTest::addColumn<QString>("box"); // empty: the lie's picture shows
        QTest::addColumn<int>("decodeTimeoutMs");
        const int usual = PictureLoadLimits().decodeTimeoutMs;
        QTest::newRow("more pixels than the memory file can hold") << "size" << unreadable << usual;
        QTest::newRow("larger than its natural size") << "natural" << unreadable << usual;
        QTest::newRow("lines shorter than the width") << "stride" << unreadable << usual;
        QTest::newRow("a format Qt does not have") << "format" << unreadable << usual;
        QTest::newRow("too large, for a picture given room") << "not-decoded" << unreadable << usual;
        QTest::newRow("memory file kept mapped, written after the reply") << "mapped" << unreadable << usual;
        QTest::newRow("a gigabyte streamed, a small picture answered") << "stream" << unreadable << usual;
        QString link = QStringLiteral("<a href=\"https://x.example/?q=");
        while (link.size() < 2000)
            link += QStringLiteral("c2VjcmV0IHRleHQ");
        QTest::newRow("a link in rich text")
            << "rich-text" << QStringLiteral("error: %1\">klik</a>.").arg(link) << usual;
        QTest::newRow("terminal codes in its words")
            << "escapes"
            << QStringLiteral("error: \uFFFD]8;;https://x.example/\uFFFDklik\uFFFD]8;;\uFFFD \uFFFD[2J\uFFFD[31m"
                              "rød\uFFFD \uFFFDfdp.exe.")
            << usual;
        QTest::newRow("terminal codes flooding standard error") << "printed" << QString() << usual;
        QTest::newRow("never answers")
            << "silent" << QStringLiteral("error: The picture took longer than 2 seconds to decode and was given up.")
            << 2000;
        QTest::newRow("half a reply") << "half" << brokeOff << usual;
        QTest::newRow("gone before replying") << "exit" << brokeOff << usual;
        QTest::newRow("descriptors sent along") << "descriptors" << brokeOff << usual;
    }
    void lyingHelper()
    {
        QFETCH(QString, lie);
        QFETCH(QString, box);
        QFETCH(int, decodeTimeoutMs);
        CapturedStandardError printed;
        WindowFixture fx;
        const QString dir = walkFolder(fx, QStringLiteral("b.png"), "what the stand-in lies about");
        const QStringList selected{lie, QStringLiteral("-")};
        HelperPool::setProgramForTesting(standIn(), selected);
        const MemoryWatch memory;
        Tmainform &m = startOn(fx, dir, decodeTimeoutMs);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        HelperPool::setProgramForTesting(standIn(), selected); // the helpers waiting go
        const int descriptorsBefore = descriptorsHeld();

        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        if (box.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(m.opLabel->text(), QStringLiteral("Bredde: 50 Højde: 40"), kPatientMs);
        else
            QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.boxes, QStringList{box}, kPatientMs);
        QTRY_VERIFY_WITH_TIMEOUT(m.prefetcher->idle(), kPatientMs);
        QCOMPARE(fx.dialogs.boxes, box.isEmpty() ? QStringList() : QStringList{box});
        // A helper still running is one the pool waits with: one that never answered was killed.
        const QList<qint64> idle = HelperPool::idleHelpersForTesting();
        for (qint64 pid : childrenNamed("vismora-standin"))
            QVERIFY2(idle.contains(pid), qPrintable(QString::number(pid)));
        const QString taken = memory.taken();
        QVERIFY2(taken.isEmpty(), qPrintable(taken));
        HelperPool::setProgramForTesting(standIn(), selected);
        QCOMPARE(descriptorsHeld(), descriptorsBefore);

        QVERIFY(goesOn(fx, m, box.isEmpty() ? 0 : 1));
        fx.stop();
        const QByteArray passedOn = printed.bytes();
        QVERIFY2(!drivesATerminal(passedOn), passedOn.left(2000).toPercentEncoding(" "));
        QVERIFY2(passedOn.size() < kMostPrinted, qPrintable(QString::number(passedOn.size())));
    }

    // A helper that writes its memory file again after replying, through the descriptor rather
    // than a mapping, races the seal and loses: the picture shown stays as it was sealed.
    void pictureStaysAsSealed()
    {
        WindowFixture fx;
        const QString dir = walkFolder(fx, QStringLiteral("b.png"), "what the stand-in lies about");
        HelperPool::setProgramForTesting(standIn(), {QStringLiteral("race"), QStringLiteral("-")});
        Tmainform &m = startOn(fx, dir);
        pressKey(m, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(m.opLabel->text(), QStringLiteral("Bredde: 50 Højde: 40"), kPatientMs);
        const QImage sealed = m.Image->picture().copy();
        // The race is over once a write is refused, or after three thousand writes.
        QTRY_VERIFY_WITH_TIMEOUT(childrenNamed("racing").isEmpty(), kPatientMs);
        QCOMPARE(m.Image->picture(), sealed);
        QCOMPARE(fx.dialogs.boxes, QStringList());
        QVERIFY(goesOn(fx, m, 0));
    }

    // A helper's words are shown in the real error box as text: the markup of a link is shown
    // as it stands, never drawn and never offered as a link.
    void linkInTheBoxIsText()
    {
        RealBoxes boxes;
        WindowFixture fx;
        setDialogService(&boxes);
        const auto restore = qScopeGuard([&fx] { setDialogService(&fx.dialogs); });
        const QString dir = walkFolder(fx, QStringLiteral("b.png"), "what the stand-in lies about");
        HelperPool::setProgramForTesting(standIn(), {QStringLiteral("rich-text"), QStringLiteral("-")});
        Tmainform &m = startOn(fx, dir);
        pressKey(m, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), 1, kPatientMs);
        QCOMPARE(boxes.shown[0].format, Qt::PlainText);
        QVERIFY(boxes.shown[0].text.startsWith(QStringLiteral("<a href=\"https://x.example/?q=")));
        QCOMPARE(boxes.shown[0].text, boxes.errors.value(0));
    }

    // Each way out a decoder taken over by a crafted file would try, tried by the stand-in after
    // it confined itself, while it answers the real loader: refused (the stand-in says so in its
    // reply, shown in the box) or ended by the rules (the loader's own words). Nothing is
    // reached, the sleeping bystander lives, and the window goes on.
    void escapeAttempt_data()
    {
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<QString>("aim");
        QTest::addColumn<QString>("box");
        const QString refused = QStringLiteral("error: attempt refused.");
        QTest::newRow("read a file outside") << "read" << "secret" << refused;
        QTest::newRow("list a folder") << "list" << "folder" << refused;
        QTest::newRow("read /proc/<viewer>/environ") << "read" << "environ" << refused;
        QTest::newRow("F_SETOWN, F_SETSIG SIGKILL, O_ASYNC at a sleep") << "pipe-signal" << "bystander" << brokeOff;
        QTest::newRow("kill a sleep") << "kill" << "bystander" << brokeOff;
        QTest::newRow("ptrace a sleep") << "ptrace" << "bystander" << brokeOff;
        QTest::newRow("socket") << "socket" << "" << brokeOff;
        QTest::newRow("execve") << "execve" << "fresh" << brokeOff;
        QTest::newRow("open for writing") << "write" << "fresh" << brokeOff;
    }
    void escapeAttempt()
    {
        QFETCH(QString, attempt);
        QFETCH(QString, aim);
        QFETCH(QString, box);
        WindowFixture fx;
        Bystander bystander;
        const QString dir = walkFolder(fx, QStringLiteral("b.png"), "what the stand-in lies about");
        const QString secret = fx.home.filePath(QStringLiteral("secret"));
        writeBytes(secret, "the user's secret");
        const QString fresh = fx.home.filePath(QStringLiteral("fresh"));
        const QString target = aim == "secret"      ? secret
                               : aim == "folder"    ? fx.home.path()
                               : aim == "environ"   ? QStringLiteral("/proc/%1/environ").arg(getpid())
                               : aim == "bystander" ? QString::number(bystander.pid())
                               : aim == "fresh"     ? fresh
                                                    : QStringLiteral("-");
        HelperPool::setProgramForTesting(standIn(), {attempt, target});
        Tmainform &m = startOn(fx, dir);
        pressKey(m, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.boxes, QStringList{box}, kPatientMs);
        QTRY_VERIFY_WITH_TIMEOUT(m.prefetcher->idle(), kPatientMs);
        QCOMPARE(fx.dialogs.boxes, QStringList{box});
        QVERIFY(bystander.unharmed());
        QVERIFY(!QFile::exists(fresh));
        QVERIFY(goesOn(fx, m, 1));
    }

    // Crafted JPEGs through the real helper: the helper takes the blow, the person gets the
    // kind's box soon, and the viewer's own memory stays far below what the file asks for.
    void craftedJpeg_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("box");
        const QByteArray claims = claiming(progressiveJpeg(QSize(16, 16)), QSize(15000, 15000));
        QTest::newRow("a few hundred bytes claiming 15000 x 15000: 1.35 GB of coefficients")
            << claims
            << QStringLiteral("error: ")
                   + errorBoxText(JpegBounds::tooMuchMemoryMessage(PictureLoadLimits().allocationLimitBytes()));
        QTest::newRow("scan bomb: its last scan a thousand times")
            << withScans(progressiveJpeg(QSize(1024, 768)), 1000)
            << QStringLiteral("error: ") + errorBoxText(JpegBounds::tooManyScansMessage());
    }
    void craftedJpeg()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, box);
        QVERIFY(!bytes.isEmpty());
        WindowFixture fx;
        const QString dir = walkFolder(fx, QStringLiteral("b.jpg"), bytes);
        const MemoryWatch memory;
        Tmainform &m = startOn(fx, dir);
        pressKey(m, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.boxes, QStringList{box}, kPatientMs);
        QTRY_VERIFY_WITH_TIMEOUT(m.prefetcher->idle(), kPatientMs);
        const QString taken = memory.taken();
        QVERIFY2(taken.isEmpty(), qPrintable(taken));
        QVERIFY(goesOn(fx, m, 1));
    }

    // A CMYK JPEG whose embedded profile is damaged, or no CMYK profile at all, shows without a
    // box in the colours of the standard CMYK profile, as one without a profile does.
    void cmykWithDamagedProfile_data()
    {
        QTest::addColumn<QByteArray>("icc");
        const QByteArray cmyk = carriedProfile("default_cmyk");
        QByteArray scrambled = cmyk;
        for (qsizetype i = 128; i < scrambled.size(); i += 7)
            scrambled[i] = char(scrambled[i] ^ 0x5A);
        QByteArray lying = cmyk;
        qToBigEndian<quint32>(0x7FFFFFF0, lying.data() + 136); // the first tag's place, far outside
        QTest::newRow("cut short") << cmyk.left(cmyk.size() / 3);
        QTest::newRow("tag table scrambled") << scrambled;
        QTest::newRow("a tag placed outside the profile") << lying;
        QTest::newRow("an RGB profile") << carriedProfile("a98");
        QTest::newRow("not a profile") << QByteArray(3000, 'x');
    }
    void cmykWithDamagedProfile()
    {
        QFETCH(QByteArray, icc);
        const uchar inks[4] = {30, 180, 60, 20};
        WindowFixture fx;
        const QString dir = fx.home.filePath(QStringLiteral("Tryk"));
        QDir().mkpath(dir);
        writeBytes(dir + QStringLiteral("/damaged.jpg"), cmykJpeg({40, 30}, inks, true, icc));
        writeBytes(fx.home.filePath(QStringLiteral("plain.jpg")), cmykJpeg({40, 30}, inks, true, {}));
        const QRgb standard = loadPicture(fx.home.filePath(QStringLiteral("plain.jpg"))).pixel(20, 15);
        Tmainform &m = fx.start({dir});
        QTRY_COMPARE_WITH_TIMEOUT(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"), kPatientMs);
        QCOMPARE(fx.dialogs.boxes, QStringList());
        QCOMPARE(QColor(m.Image->picture().pixel(20, 15)), QColor(standard));
    }
};

// A metafile helper a file took over, streaming more than its picture can need, claiming a canvas
// beyond any, flooding its standard error, or never ending: one box in plain words, the viewer's
// memory kept, its terminal clean, and the walk goes on.
void TestWall::lyingMetafileHelper_data()
{
    QTest::addColumn<QString>("lie");
    QTest::addColumn<QString>("box");
    const QString unreadableEmf = QStringLiteral("error: The EMF decoder gave an unreadable answer.");
    QTest::newRow("a gigabyte after a small picture's header") << "flood" << unreadableEmf;
    QTest::newRow("a canvas beyond any metafile's") << "claims" << unreadableEmf;
    QTest::newRow("terminal codes flooding standard error")
        << "printed" << QStringLiteral("error: \uFFFD]8;;https://x.example/\uFFFDklik\uFFFD[2J\uFFFD[31m.");
    QTest::newRow("never ends")
        << "silent" << QStringLiteral("error: The EMF file took longer than 2 seconds to draw and was given up.");
}

void TestWall::lyingMetafileHelper()
{
    QFETCH(QString, lie);
    QFETCH(QString, box);
    CapturedStandardError printed;
    WindowFixture fx;
    const QString dir = walkFolder(fx, QStringLiteral("b.emf"), "what the stand-in lies about");
    setMetafileProgramForTesting(QStringLiteral(VISMORA_STANDIN_METAFILE), {lie});
    const auto realHelpers = qScopeGuard([] { setMetafileProgramForTesting({}); });
    const MemoryWatch memory;
    Tmainform &m = fx.create({dir});
    PictureLoadLimits limits;
    limits.metafileTimeoutMs = 2000;
    m.prefetcher->setLimits(limits);
    fx.show();
    QTRY_VERIFY_WITH_TIMEOUT(m.prefetcher->idle(), kPatientMs);
    pressKey(m, Qt::Key_Right);
    QCOMPARE(m.Nummer, 1);
    QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.boxes, QStringList{box}, kPatientMs);
    QTRY_VERIFY_WITH_TIMEOUT(m.prefetcher->idle(), kPatientMs);
    QCOMPARE(childrenNamed("vismora-standin").size(), 0);
    const QString taken = memory.taken();
    QVERIFY2(taken.isEmpty(), qPrintable(taken));
    QVERIFY(goesOn(fx, m, 1));
    fx.stop();
    const QByteArray passedOn = printed.bytes();
    QVERIFY2(!drivesATerminal(passedOn), passedOn.left(2000).toPercentEncoding(" "));
    QVERIFY2(passedOn.size() < kMostPrinted, qPrintable(QString::number(passedOn.size())));
}

QTEST_MAIN(TestWall)
#include "tst_wall.moc"
