#include "confined/pictureloader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// The sweep over a whole corpus runs when the build names one; the files named below are carried.
const QString corpusDir = QStringLiteral(VISMORA_CORPUS_DIR);
const QString testData = QStringLiteral(VISMORA_TESTDATA "/corpus");
// Where a test compares answers rather than speed, a busy machine gets time enough to give them.
constexpr int patientMs = 60'000;

struct Run {
    bool finished = false; // false: stopped at the time limit
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0; // the exit code, or the signal that ended it
    QByteArray out;
    QByteArray err;
};

// Runs a program as the picture loader runs a metafile helper: no input, the same memory and
// time limits, the same malloc setting.
Run runLikeTheLoader(const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                     int timeoutMs = PictureLoadLimits().metafileTimeoutMs)
{
    const PictureLoadLimits limits;
    QProcess process;
    process.setProgram(program);
    // The helper's own arguments come after the viewer's process id and the memory limit.
    process.setArguments(QStringList{QString::number(QCoreApplication::applicationPid()),
                                     QString::number(limits.metafileMemoryBytes)}
                         + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    process.setProcessEnvironment(env);
    const rlim_t memory = rlim_t(limits.metafileMemoryBytes);
    process.setChildProcessModifier([memory] {
        const rlimit addressSpace{memory, memory};
        setrlimit(RLIMIT_AS, &addressSpace);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
    });
    process.start();
    Run run;
    if (!process.waitForStarted())
        qFatal("cannot start %s", qPrintable(program));
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString describe(const Run &run)
{
    if (!run.finished)
        return QStringLiteral("stopped at the time limit");
    if (run.status == QProcess::CrashExit)
        return QStringLiteral("killed by signal %1").arg(run.code);
    return QStringLiteral("exit %1, %2 bytes out, error: %3")
        .arg(run.code)
        .arg(run.out.size())
        .arg(QString::fromUtf8(run.err.trimmed()));
}

QString helper(const QString &kind, bool confined)
{
    if (kind == QLatin1String("emf"))
        return QString::fromUtf8(confined ? VISMORA_METAFILE_EMF_HELPER : VISMORA_METAFILE_EMF_UNCONFINED);
    return QString::fromUtf8(confined ? VISMORA_METAFILE_WMF_HELPER : VISMORA_METAFILE_WMF_UNCONFINED);
}

} // namespace

class TestMetafileConfinement : public QObject {
    Q_OBJECT

private slots:
    // The rules must cost nothing in what is drawn: every metafile of the corpus, valid or
    // damaged, gives the same answer byte for byte with and without them (what the rules keep
    // out is tried in tst_confinement).
    void confinedDrawsAsUnconfined_data()
    {
        QTest::addColumn<QString>("file");
        for (const QString &kind : {QStringLiteral("emf"), QStringLiteral("wmf")}) {
            // The carried samples always; the whole corpus when the build names one.
            const QDir dir((corpusDir.isEmpty() ? testData : corpusDir) + QLatin1Char('/') + kind);
            for (const QString &name : dir.entryList({QStringLiteral("*.") + kind}, QDir::Files, QDir::Name))
                QTest::newRow(qPrintable(kind + QLatin1Char('/') + name)) << kind + QLatin1Char('/') + name;
        }
    }
    void confinedDrawsAsUnconfined()
    {
        QFETCH(QString, file);
        const QString kind = file.left(3);
        const QString path = (corpusDir.isEmpty() ? testData : corpusDir) + QLatin1Char('/') + file;
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const Run unconfined = runLikeTheLoader(helper(kind, false), {path}, environment, patientMs);
        const Run confined = runLikeTheLoader(helper(kind, true), {path}, environment, patientMs);
        if (!unconfined.finished)
            QSKIP("takes over a minute even without the filter");
        QCOMPARE(describe(confined), describe(unconfined));
        QVERIFY(confined.out == unconfined.out);
    }

    // Fontconfig writes its cache for a font folder it has not seen, as soon as text is drawn;
    // the EMF helper has that done before it is confined, where the write would kill it.
    void emfTextWithUncachedFontFolderDraws()
    {
        const QString emf = testData + QStringLiteral("/emf/emf2svg--test-183.emf"); // has text
        const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        QVERIFY2(QFile::exists(emf), qPrintable(emf + QStringLiteral(" is missing")));
        if (!QFile::exists(font))
            QSKIP("fonts-dejavu-core is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("fonts")));
        QVERIFY(QFile::copy(font, dir.filePath(QStringLiteral("fonts/Sans.ttf"))));
        QFile config(dir.filePath(QStringLiteral("fonts.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig><dir>%1/fonts</dir>"
                                    "<cachedir>%1/cache</cachedir></fontconfig>\n")
                         .arg(dir.path())
                         .toUtf8());
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());

        const Run run = runLikeTheLoader(helper(QStringLiteral("emf"), true), {emf}, environment, patientMs);
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0, qPrintable(describe(run)));
        QVERIFY(run.out.startsWith("VMF1"));
        QVERIFY2(!QDir(dir.filePath(QStringLiteral("cache"))).isEmpty(), "no font cache was written");
    }
};

QTEST_GUILESS_MAIN(TestMetafileConfinement)
#include "tst_metafileconfinement.moc"
