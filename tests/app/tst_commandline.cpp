/*
 * Runs whole argument lists, program name first, through parseCommandLine and compares the action,
 * the arguments passed on and the message text. Qt Test calls parse once for each row that
 * parse_data adds, so a new case needs just a new row.
 */
#include "app/commandline.h"

#include <QTest>

// What each command line leads to, decided before any window exists.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Paired with parse by the _data suffix; column names and types here must match the QFETCH
    // lines there, or the test aborts at run time.
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("passed");
        QTest::addColumn<QString>("textContains");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList{"vismora"} << int(A::Run) << QStringList{} << "";
        QTest::newRow("folder") << QStringList{"vismora", "/tmp/pics"} << int(A::Run) << QStringList{"/tmp/pics"} << "";
        QTest::newRow("file") << QStringList{"vismora", "a b.jpg"} << int(A::Run) << QStringList{"a b.jpg"} << "";
        QTest::newRow("after --") << QStringList{"vismora", "--", "-odd"} << int(A::Run) << QStringList{"-odd"} << "";
        // "offscreen" is taken as the value of -platform, so of the three arguments only "pics" is
        // passed on.
        QTest::newRow("Qt option kept apart")
            << QStringList{"vismora", "-platform", "offscreen", "pics"} << int(A::Run) << QStringList{"pics"} << "";
        QTest::newRow("help") << QStringList{"vismora", "--help"} << int(A::Help) << QStringList{} << "Brug: vismora";
        // Help wins over a path given beside it: "pics" is not passed on.
        QTest::newRow("-h") << QStringList{"/usr/bin/vismora", "-h", "pics"} << int(A::Help) << QStringList{} << "MAPPE";
        QTest::newRow("version") << QStringList{"vismora", "--version"} << int(A::Version) << QStringList{}
                                 << "Vismora " + programVersion();
        QTest::newRow("unknown") << QStringList{"vismora", "--fast"} << int(A::Error) << QStringList{}
                                 << "ukendt tilvalg: --fast";
        QTest::newRow("shell glob: the first path counts")
            << QStringList{"vismora", "a.jpg", "b.jpg", "c.jpg"} << int(A::Run) << QStringList{"a.jpg"}
            << "kun den første af 3 stier";
        // The "--" itself is not counted, hence 2 paths, and "-a.jpg" after it is a path rather
        // than an option.
        QTest::newRow("-- then paths") << QStringList{"vismora", "--", "-a.jpg", "b.jpg"} << int(A::Run)
                                       << QStringList{"-a.jpg"} << "kun den første af 2 stier";
        QTest::newRow("Qt option without value") << QStringList{"vismora", "-platform"} << int(A::Error)
                                                 << QStringList{} << "mangler en værdi";
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QStringList, passed);
        QFETCH(QString, textContains);
        const CommandLine c = parseCommandLine(arguments);
        QCOMPARE(int(c.action), action);
        QCOMPARE(c.arguments, passed);
        // An empty textContains matches any text, so those rows leave the message unchecked.
        QVERIFY2(c.text.contains(textContains), qPrintable(c.text));
        // Holds for each error row on top of its own expected words: the message must also point
        // to --help.
        if (c.action == CommandLine::Action::Error)
            QVERIFY(c.text.contains("--help"));
    }
};

// Creates a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
