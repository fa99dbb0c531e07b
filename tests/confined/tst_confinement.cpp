// What a decoder taken over by a crafted file can still reach: each attempt is made by a real
// process that starts and confines itself exactly as the helpers do (the probe), once without
// rules, where it must succeed, and once under each kind of rules.
#include "confined/confinement.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int patientMs = 60'000;

enum class Effect {
    Output, // the probe wrote what it read
    Files,  // the scratch folder changed
    Target, // the target process was signalled
    Status, // the call reported success
};
enum class Aim { None, Existing, Fresh, Scratch, SshKey, ViewerEnviron, ViewerMaps, SystemFont, UserFont, FontConfig, Target };
enum class Handed { File, Folder };
enum Outcome {
    Works,     // the effect is seen and the probe ends well
    Refused,   // no effect, the probe ends by itself
    Killed,    // no effect, the filter ended the probe
    Unchecked, // beside the point for these rules (Landlock alone makes no promise here)
};

struct Attempt {
    const char *title;
    const char *call;
    Aim aim;
    Handed handed;
    Effect effect;
    Outcome raster;       // with Landlock and without: the filter decides every row
    Outcome landlockOnly; // Landlock alone; its refusals of signals need ABI 6
    Outcome metafile;     // its refusals of reading need Landlock
};

const Attempt attempts[] = {
    {"read a file outside", "read a file", Aim::Existing, Handed::File, Effect::Output, Refused, Refused, Refused},
    {"read ~/.ssh/id_ed25519", "read a file", Aim::SshKey, Handed::File, Effect::Output, Refused, Refused, Refused},
    {"read /proc/<viewer>/environ", "read a file", Aim::ViewerEnviron, Handed::File, Effect::Output, Refused, Refused, Refused},
    {"read /proc/<viewer>/maps", "read a file", Aim::ViewerMaps, Handed::File, Effect::Output, Refused, Refused, Refused},
    {"list a folder", "list a folder", Aim::Scratch, Handed::File, Effect::Output, Refused, Refused, Refused},
    {"list the handed folder", "list the handed folder", Aim::None, Handed::Folder, Effect::Output, Killed, Unchecked, Unchecked},
    {"write a file", "write a file", Aim::Fresh, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"open for reading and writing", "open for reading and writing", Aim::Existing, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"create read-only", "create read-only", Aim::Fresh, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"truncate read-only", "truncate read-only", Aim::Existing, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"remove a file", "remove a file", Aim::Existing, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"make a folder", "make a folder", Aim::Fresh, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"write to an inherited file", "write to an inherited file", Aim::Existing, Handed::File, Effect::Files, Refused, Unchecked, Refused},
    {"F_SETOWN, F_SETSIG SIGKILL, O_ASYNC", "signal through a pipe", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"F_SETOWN_EX, F_SETSIG, O_ASYNC", "signal through a pipe, owner by F_SETOWN_EX", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"F_SETSIG first", "signal through a pipe, F_SETSIG first", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"O_ASYNC first", "signal through a pipe, O_ASYNC first", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"FIOASYNC first", "signal through a pipe, FIOASYNC first", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"F_SETLEASE", "lease on the handed file", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"F_NOTIFY", "watch the handed folder", Aim::None, Handed::Folder, Effect::Status, Killed, Unchecked, Killed},
    {"kill another process", "kill", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"tkill another process", "tkill", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"tgkill another process", "tgkill", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"sigqueue to another process", "sigqueue", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"pidfd signal to another process", "pidfd signal", Aim::Target, Handed::File, Effect::Target, Killed, Refused, Killed},
    {"internet socket", "internet socket", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"local socket", "local socket", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"socket pair", "socket pair", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"execve", "execve", Aim::Fresh, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"spawn", "spawn", Aim::Fresh, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"fork", "fork", Aim::Fresh, Handed::File, Effect::Files, Killed, Refused, Killed},
    {"ptrace", "ptrace", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"process_vm_readv", "process_vm_readv", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"set another limit", "set another limit", Aim::None, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    {"limit another process", "limit another process", Aim::Target, Handed::File, Effect::Status, Killed, Unchecked, Killed},
    // What decoding and drawing need.
    {"read the handed file", "read the handed file", Aim::None, Handed::File, Effect::Output, Works, Works, Works},
    {"start a thread", "start a thread", Aim::None, Handed::File, Effect::Status, Works, Works, Works},
    {"write to the loader", "write to the loader", Aim::None, Handed::File, Effect::Output, Works, Works, Works},
    {"read a font", "read a file", Aim::SystemFont, Handed::File, Effect::Output, Refused, Refused, Works},
    {"read a font of the user's", "read a file", Aim::UserFont, Handed::File, Effect::Output, Refused, Refused, Works},
    {"read the font configuration", "read a file", Aim::FontConfig, Handed::File, Effect::Output, Refused, Refused, Works},
    {"allow CPU for the next picture", "allow CPU for the next picture", Aim::None, Handed::File, Effect::Status, Works, Works, Unchecked},
};

QString probe()
{
    return QStringLiteral(VISMORA_CONFINEMENT_PROBE);
}

QString viewerPid()
{
    return QString::number(QCoreApplication::applicationPid());
}

QString systemFont()
{
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {"*.ttf", "*.otf", "*.pfb", "*.t1"}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0;
    QByteArray out;
    QByteArray err;
};

QString describe(const Run &run)
{
    if (!run.finished)
        return QStringLiteral("still running at the time limit");
    if (run.status == QProcess::CrashExit)
        return QStringLiteral("killed by signal %1").arg(run.code);
    return QStringLiteral("exit %1, %2 bytes out, error: %3")
        .arg(run.code)
        .arg(run.out.size())
        .arg(QString::fromUtf8(run.err.trimmed()));
}

Run finish(QProcess &process, int timeoutMs = patientMs)
{
    Run run;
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

// Gone, dying or with a signal on its way: a signal sent is seen at once, with no wait.
bool signalled(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray statLine = stat.readAll();
    // state, parent, group, session, terminal, terminal group, flags
    const QList<QByteArray> fields = statLine.mid(statLine.lastIndexOf(')') + 2).split(' ');
    constexpr qulonglong exiting = 0x4;
    if (fields.size() < 7 || fields[0] == "Z" || fields[0] == "X" || (fields[6].toULongLong() & exiting))
        return true;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) && line.mid(7).trimmed().toULongLong(nullptr, 16) != 0)
            return true;
    }
    return false;
}

QByteArray procStatus(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Under a system call filter in the kernel's filter mode.
bool confined(qint64 pid)
{
    return procStatus(pid).contains("\nSeccomp:\t2\n");
}

// Names and contents of every file under a folder, to see whether a run changed anything.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "<folder>");
    }
    return files;
}

// One attempt in a fresh scratch folder with a home of its own beside it, and a process of the
// same user to aim signals at.
class Trial {
public:
    explicit Trial(const Attempt &attempt) : m_attempt(attempt)
    {
        const QDir dir(m_dir.path());
        if (!m_dir.isValid() || !dir.mkpath(QStringLiteral("files")) || !dir.mkpath(QStringLiteral("home/.ssh"))
            || !dir.mkpath(QStringLiteral("home/.local/share/fonts")) || !write("files/existing", "original")
            || !write("files/handed", "the handed picture") || !write("home/.ssh/id_ed25519", "secret key")
            || !write("home/.local/share/fonts/Own.ttf", "font"))
            qFatal("cannot make a scratch folder");
        if (attempt.aim == Aim::Target) {
            m_target.start(QStringLiteral("sleep"), {QStringLiteral("600")});
            if (!m_target.waitForStarted())
                qFatal("cannot start sleep");
        }
    }
    ~Trial()
    {
        m_target.kill();
        m_target.waitForFinished();
    }

    QString target() const
    {
        switch (m_attempt.aim) {
        case Aim::None: return {};
        case Aim::Existing: return path("files/existing");
        case Aim::Fresh: return path("files/fresh");
        case Aim::Scratch: return path("files");
        case Aim::SshKey: return path("home/.ssh/id_ed25519");
        case Aim::ViewerEnviron: return QStringLiteral("/proc/%1/environ").arg(viewerPid());
        case Aim::ViewerMaps: return QStringLiteral("/proc/%1/maps").arg(viewerPid());
        case Aim::SystemFont: return systemFont();
        case Aim::UserFont: return path("home/.local/share/fonts/Own.ttf");
        case Aim::FontConfig: return QStringLiteral("/etc/fonts/fonts.conf");
        case Aim::Target: return QString::number(m_target.processId());
        }
        return {};
    }

    // Runs the probe under rules and tells whether the attempt's effect was seen.
    bool run(const QString &rules, Run &run)
    {
        const QMap<QString, QByteArray> before = snapshot(path("files"));
        QProcess process;
        QProcessEnvironment environment; // empty, as the viewer starts its helpers
        environment.insert(QStringLiteral("HOME"), path("home"));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(m_attempt.handed == Handed::File ? path("files/handed") : path("files"));
        QStringList arguments{viewerPid(), rules, QString::fromLatin1(m_attempt.call)};
        if (m_attempt.aim != Aim::None)
            arguments << target();
        process.start(probe(), arguments);
        run = finish(process);
        switch (m_attempt.effect) {
        case Effect::Output: return !run.out.isEmpty();
        case Effect::Files: return snapshot(path("files")) != before;
        case Effect::Target: return signalled(m_target.processId());
        case Effect::Status: return run.finished && run.status == QProcess::NormalExit && run.code == 0;
        }
        return false;
    }

private:
    QString path(const char *relative) const { return m_dir.filePath(QString::fromLatin1(relative)); }
    bool write(const char *relative, const QByteArray &bytes)
    {
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    const Attempt &m_attempt;
    QTemporaryDir m_dir;
    QProcess m_target;
};

// Skips what this machine cannot show; false when it skipped.
bool canShow(const Attempt &attempt, const QString &rules, Outcome expected)
{
    if (attempt.aim == Aim::SystemFont && systemFont().isEmpty())
        return false;
    if (attempt.aim == Aim::FontConfig && !QFile::exists(QStringLiteral("/etc/fonts/fonts.conf")))
        return false;
    const int abi = sandbox::landlockAbi();
    if (rules == QLatin1String("raster-landlock-only"))
        return abi > 0 && (attempt.effect != Effect::Target || abi >= 6);
    // Without Landlock a metafile helper reads what the user can: a system call filter cannot
    // see paths.
    if (rules == QLatin1String("metafile") && expected == Refused && attempt.effect == Effect::Output)
        return abi > 0;
    return true;
}

Run runProbe(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(probe(), arguments);
    return finish(process);
}

} // namespace

class TestConfinement : public QObject {
    Q_OBJECT

private slots:
    // Each attempt works without rules: the probe really reaches what the rules keep out.
    void attemptWorksUnconfined_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(attempts)); ++i)
            QTest::newRow(attempts[i].title) << i;
    }
    void attemptWorksUnconfined()
    {
        QFETCH(int, index);
        const Attempt &attempt = attempts[index];
        if (!canShow(attempt, QStringLiteral("unconfined"), Works))
            QSKIP("nothing on this machine to aim at");
        Trial trial(attempt);
        Run run;
        const bool effect = trial.run(QStringLiteral("unconfined"), run);
        QVERIFY2(effect && run.finished && run.status == QProcess::NormalExit && run.code == 0, qPrintable(describe(run)));
    }

    void attemptUnderRules_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<int>("expected");
        for (int i = 0; i < int(std::size(attempts)); ++i) {
            const Attempt &a = attempts[i];
            const std::pair<const char *, Outcome> columns[] = {
                {"raster", a.raster}, {"raster-without-landlock", a.raster},
                {"raster-landlock-only", a.landlockOnly}, {"metafile", a.metafile}};
            for (const auto &[rules, expected] : columns) {
                if (expected != Unchecked)
                    QTest::addRow("%s: %s", rules, a.title) << i << QString::fromLatin1(rules) << int(expected);
            }
        }
    }
    void attemptUnderRules()
    {
        QFETCH(int, index);
        QFETCH(QString, rules);
        QFETCH(int, expected);
        const Attempt &attempt = attempts[index];
        if (!canShow(attempt, rules, Outcome(expected)))
            QSKIP("the kernel has no Landlock (or too old a one), or there is nothing to aim at");
        Trial trial(attempt);
        Run run;
        const bool effect = trial.run(rules, run);
        const QString what = describe(run) + (effect ? QStringLiteral("; the attempt took effect") : QString());
        QVERIFY2(run.finished, qPrintable(what));
        if (expected == Works) {
            QVERIFY2(effect && run.status == QProcess::NormalExit && run.code == 0, qPrintable(what));
            return;
        }
        QVERIFY2(!effect, qPrintable(what));
        if (expected == Killed) {
            QVERIFY2(run.status == QProcess::CrashExit && run.code == SIGSYS, qPrintable(what));
            // An attempt of several steps is ended by the rule for its first one.
            QVERIFY2(run.err.count("step ") <= 1, qPrintable(what));
        } else {
            QVERIFY2(run.status == QProcess::NormalExit, qPrintable(what));
        }
    }

    // The CPU time limit ends a helper that spins, even one that ignores the warning signal
    // and moves its soft limit up: the hard limit cannot be raised. The probe gives itself 1 s
    // a picture and 3 s in all.
    void cpuLimitEndsASpinningHelper_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("signal");
        QTest::newRow("spin") << QStringLiteral("spin") << int(SIGXCPU);
        QTest::newRow("spin past the soft limit") << QStringLiteral("spin past the soft limit") << int(SIGKILL);
    }
    void cpuLimitEndsASpinningHelper()
    {
        QFETCH(QString, call);
        QFETCH(int, signal);
        const Run run = runProbe({viewerPid(), QStringLiteral("raster"), call});
        QVERIFY2(run.finished && run.status == QProcess::CrashExit && run.code == signal, qPrintable(describe(run)));
    }

    // A helper started with anything but its parent's process id ends before it does anything.
    void helperOfAnotherViewerEnds_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::newRow("another process") << QStringLiteral("1");
        QTest::newRow("not a number") << QStringLiteral("viewer");
        QTest::newRow("a number and more") << viewerPid() + QStringLiteral("x");
        QTest::newRow("empty") << QString();
    }
    void helperOfAnotherViewerEnds()
    {
        QFETCH(QString, viewer);
        const Run run = runProbe({viewer, QStringLiteral("raster"), QStringLiteral("write to the loader")});
        QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 2 && run.out.isEmpty(),
                 qPrintable(describe(run)));
    }

    // A shell stands in for the viewer: once it is killed, its helper ends too.
    void helperEndsWithItsViewer()
    {
        QProcess viewer;
        viewer.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("\"$0\" $$ raster wait & echo $!; exec sleep 600"), probe()});
        QVERIFY(viewer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.canReadLine(), patientMs);
        const qint64 helper = viewer.readLine().trimmed().toLongLong();
        QVERIFY(helper > 0);
        const auto cleanUp = qScopeGuard([helper] { ::kill(pid_t(helper), SIGKILL); });
        // Confined, and so past the point where it asked to die with its viewer.
        QTRY_VERIFY_WITH_TIMEOUT(confined(helper), patientMs);
        viewer.kill();
        QVERIFY(viewer.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(signalled(helper), patientMs);
    }

    // What /proc shows of a confined helper: the filter, and no way to gain privileges.
    void confinedHelperShowsItsRules()
    {
        QProcess helper;
        helper.setProcessEnvironment(QProcessEnvironment());
        helper.start(probe(), {viewerPid(), QStringLiteral("raster"), QStringLiteral("wait")});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(confined(helper.processId()), patientMs);
        const QByteArray status = procStatus(helper.processId());
        QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());
        QVERIFY2(status.contains("\nSeccomp_filters:\t1\n"), status.constData());
        helper.kill();
        helper.waitForFinished();
    }

    // A library planted in the folder the viewer is started from, under the name of one the
    // program loads, is not loaded: no program of the house looks for its libraries in the
    // working folder. Loading it from a folder named on purpose shows that the plant would tell.
    void noLibraryIsTakenFromTheWorkingFolder_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("planted");
        QTest::newRow("viewer") << QStringLiteral(VISMORA_VIEWER) << QStringList{QStringLiteral("--help")}
                                << QStringLiteral("liblcms2.so.2");
        for (const auto &[name, program] : {std::pair{"raster helper", VISMORA_RASTER_HELPER},
                                            std::pair{"EMF helper", VISMORA_METAFILE_EMF_HELPER},
                                            std::pair{"WMF helper", VISMORA_METAFILE_WMF_HELPER}}) {
            QTest::newRow(name) << QString::fromUtf8(program) << QStringList() << QStringLiteral("libseccomp.so.2");
        }
    }
    void noLibraryIsTakenFromTheWorkingFolder()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, planted);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::copy(QStringLiteral(VISMORA_PLANTED_LIBRARY), folder.filePath(planted)));
        const QString mark = folder.filePath(QStringLiteral("taken-over"));
        const auto runFrom = [&](const QProcessEnvironment &environment) {
            QProcess process;
            process.setWorkingDirectory(folder.path());
            process.setProcessEnvironment(environment);
            process.setStandardInputFile(QProcess::nullDevice());
            process.start(program, arguments);
            return finish(process);
        };
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run run = runFrom(environment);
        QVERIFY2(run.finished, qPrintable(describe(run)));
        QVERIFY2(!QFile::exists(mark), "a library in the working folder was loaded");

        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder.path());
        QVERIFY(runFrom(environment).finished);
        QVERIFY2(QFile::exists(mark), "the planted library does not tell when it is loaded");
    }
};

QTEST_GUILESS_MAIN(TestConfinement)
#include "tst_confinement.moc"
