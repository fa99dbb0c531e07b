// Replays every input a fuzz target once failed on (tests/data/fuzz/<target>/<name>) through the
// same body the fuzzer runs, so a mended fault stays mended. A broken invariant aborts the test.
#include "decode/jpeg/jpegreduce.h"
#include "fuzz/bodies.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

// Both tests are driven by folder listings: each _data function turns files into rows holding a
// path, and its test reads that file whole and hands the bytes to a fuzz body. Adding a file is
// therefore enough to add a case.
class TestFuzzRegressions : public QObject {
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
    void twoThreadSeedsStartTheSecondThread_data();
    void twoThreadSeedsStartTheSecondThread();
};

namespace {

using Body = std::function<void(const std::uint8_t *, std::size_t)>;

// Maps a folder name to the body that replays its files. An unknown name gives an empty function,
// which replay() reports as a failure, so a folder for a new target needs an entry here.
Body bodyFor(const QString &target)
{
    static const QHash<QString, void (*)(const std::uint8_t *, std::size_t)> text = {
        {QStringLiteral("integertext"), &FuzzBodies::integerText},
        {QStringLiteral("linelist"), &FuzzBodies::lineList},
        {QStringLiteral("settings"), &FuzzBodies::settings},
        {QStringLiteral("recentitems"), &FuzzBodies::recentItems},
        {QStringLiteral("folderrules"), &FuzzBodies::folderRules},
        {QStringLiteral("digitsonly"), &FuzzBodies::digitsOnly},
        {QStringLiteral("helperreply"), &FuzzBodies::helperReply},
        {QStringLiteral("colourprofile"), &FuzzBodies::colourProfile},
        {QStringLiteral("jpegtwothreads"), &FuzzBodies::jpegTwoThreads},
    };
    // A name missing from the table yields a null pointer, so control falls through to the prefix
    // check.
    if (auto f = text.value(target))
        return f;
    if (target.startsWith(QLatin1String("picture_"))) {
        // The prefix is 8 characters long, so "picture_abc" leaves "abc". The lambda holds its own
        // copy, because the returned function outlives this call.
        const QByteArray kind = target.mid(8).toLatin1();
        return [kind](const std::uint8_t *data, std::size_t size) { FuzzBodies::picture(kind.constData(), data, size); };
    }
    return {};
}

} // namespace

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    const QDir root(QStringLiteral(VISMORA_TESTDATA "/fuzz"));
    int rows = 0;
    for (const QString &target : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir dir(root.filePath(target));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            // The folder name doubles as the target looked up by bodyFor(); files in deeper
            // folders are not listed.
            QTest::newRow(qPrintable(target + QLatin1Char('/') + name)) << target << dir.filePath(name);
            ++rows;
        }
    }
    // The placeholder's empty path makes replay() skip.
    if (rows == 0)
        QTest::newRow("none") << QString() << QString();
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP("no fuzz findings kept yet");
    const Body body = bodyFor(target);
    QVERIFY2(body, qPrintable(QStringLiteral("no fuzz target is called %1").arg(target)));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The body returns nothing to compare: coming back from it is the pass.
    body(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
}

// The two-thread JPEG target only fuzzes the second thread from seeds that start it: baseline files
// of a megapixel or more, and small enough that the fuzzer takes them whole.
void TestFuzzRegressions::twoThreadSeedsStartTheSecondThread_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(VISMORA_SOURCE_DIR "/fuzz/seeds/jpegtwothreads"));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    // Unlike in replay_data(), the empty path here ends in a failure, since the file cannot be
    // opened.
    if (names.isEmpty())
        QTest::newRow("none") << QString();
}

void TestFuzzRegressions::twoThreadSeedsStartTheSecondThread()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), "no seeds for the two-thread JPEG target");
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.size() <= 128 * 1024); // scripts/fuzz.sh: -max_len
    // The count carries over from earlier rows, so only the difference tells: from 2 it must reach
    // exactly 3.
    const int before = JpegReduce::secondThreadsStartedForTesting();
    FuzzBodies::jpegTwoThreads(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    QCOMPARE(JpegReduce::secondThreadsStartedForTesting(), before + 1);
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
