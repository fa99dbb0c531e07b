/*
 * Checks the rules for picture names, folders, ordering and ticks, without a window. Tests with
 * many cases come in pairs: the function ending in _data fills a table, and Qt Test runs its
 * partner once for each row, fetching the columns by name. The sorting tests use naturalCompare as
 * the yardstick for the sort keys and for the sort itself. The listing tests build real files in
 * temporary folders, which vanish with their QTemporaryDir. The model test drives one list through
 * resets and ticks while a signal spy counts what it announces.
 */
#include "browse/folderrules.h"
#include "browse/picturelist.h"
#include "browse/stepping.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTest>

#include <sys/stat.h>

class TestRules : public QObject {
    Q_OBJECT
private slots:
    // The extension comes back with its dot and in the case it was written, while the picture
    // check accepts any mix of ASCII case. Only the last dot of the last path part counts, so
    // "photo.jpg.bak" gives ".bak" and is no picture.
    void extension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("picture");
        QTest::newRow("upper") << "A.JPG" << ".JPG" << true;
        QTest::newRow("mixed jpeg") << "b.Jpeg" << ".Jpeg" << true;
        QTest::newRow("text") << "c.txt" << ".txt" << false;
        QTest::newRow("jpe") << "d.jpe" << ".jpe" << false;
        QTest::newRow("none") << "e" << "" << false;
        QTest::newRow("backup") << "photo.jpg.bak" << ".bak" << false;
        QTest::newRow("last dot counts") << "x.tar.gif" << ".gif" << true;
        QTest::newRow("dot file") << ".png" << ".png" << true;
        QTest::newRow("dot in folder only") << "/home/u/a.b/file" << "" << false;
        QTest::newRow("dotted folder path") << "/home/u/Foto.2018" << ".2018" << false;
        QTest::newRow("each kind tiff") << "t.TIFF" << ".TIFF" << true;
        QTest::newRow("each kind wmf") << "m.wmf" << ".wmf" << true;
        QTest::newRow("each kind emf") << "m.Emf" << ".Emf" << true;
        QTest::newRow("non-ascii capital not lowered") << QString::fromUtf8("a.PNĞ") << QString::fromUtf8(".PNĞ") << false;
    }
    void extension()
    {
        QFETCH(QString, path);
        QTEST(FolderRules::extension(path), "ext");
        QTEST(FolderRules::isPictureName(path.toUtf8().constData()), "picture");
    }

    // The text alone decides: a dot in the last path part marks a file, so "/pics/2018.06" gives
    // "/pics/" with its separator, while "/pics" comes back unchanged. Relative arguments are
    // completed from the working folder.
    void commandLine_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("folder");
        QTest::newRow("file gives its folder with separator") << "/pics/a.jpg" << "/pics/";
        QTest::newRow("folder as given") << "/pics" << "/pics";
        QTest::newRow("trailing separator kept") << "/pics/" << "/pics/";
        QTest::newRow("dotted folder counts as a file") << "/pics/2018.06" << "/pics/";
        QTest::newRow("relative file") << "pics/a.jpg" << "/home/u/pics/";
        QTest::newRow("bare file name") << "a.jpg" << "/home/u/";
        QTest::newRow("relative folder") << "pics" << "/home/u/pics";
        // An empty argument stays empty and does not turn into the working folder.
        QTest::newRow("empty") << "" << "";
        // Qt takes paths that start with a colon as absolute resource paths, so a plain
        // relative-path check would leave these two unjoined.
        QTest::newRow("relative folder starting with a colon") << ":fotos" << "/home/u/:fotos";
        QTest::newRow("relative file starting with a colon") << ":fotos/a.png" << "/home/u/:fotos/";
    }
    void commandLine()
    {
        QFETCH(QString, argument);
        // The working folder is passed in, so the results do not depend on where the test is
        // started.
        QTEST(FolderRules::commandLineFolder(argument, QStringLiteral("/home/u")), "folder");
    }

    // The separator before the file name is dropped, except where that would empty the root or
    // where another separator stands in front of it: "/pics//c.png" keeps both.
    void chosenFileFolder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/pics/c.png" << "/pics";
        QTest::newRow("root") << "/a.png" << "/";
        QTest::newRow("doubled separator") << "/pics//c.png" << "/pics//";
    }
    void chosenFileFolder()
    {
        QFETCH(QString, file);
        QTEST(FolderRules::folderWithoutSeparator(file), "folder");
    }

    void droppedPathCut()
    {
        // One separator and 300 letters make 301 characters, well past the 254 that are kept.
        const QString longPath = QStringLiteral("/") + QString(300, QLatin1Char('a'));
        QCOMPARE(FolderRules::cutDroppedPath(longPath).size(), 254);
        QCOMPARE(FolderRules::cutDroppedPath("/x"), QStringLiteral("/x"));
    }

    // The search starts beside nummer, wraps at either end and tries nummer itself last; -1 as the
    // result means nothing is ticked. A start of -1 means no current entry, so the search begins
    // at the first entry, or at the last when going backward.
    void stepping_data()
    {
        QTest::addColumn<QString>("ticks"); // one character per entry: 'x' ticked
        QTest::addColumn<int>("nummer");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("found");
        QTest::newRow("skips unticked") << "x.x" << 0 << true << 2;
        QTest::newRow("wraps forward") << "x.x" << 2 << true << 0;
        QTest::newRow("wraps backward") << "x.x" << 0 << false << 2;
        QTest::newRow("first from -1") << ".xx" << -1 << true << 1;
        // Backward from no entry looks at 2 first, finds it unticked and settles on 1.
        QTest::newRow("last from -1 backward") << "xx." << -1 << false << 1;
        QTest::newRow("only current ticked") << ".x." << 1 << true << 1;
        QTest::newRow("current unticked") << "x.x" << 1 << true << 2;
        QTest::newRow("none ticked") << "..." << 0 << true << -1;
        QTest::newRow("empty list") << "" << -1 << true << -1;
    }
    void stepping()
    {
        QFETCH(QString, ticks);
        QFETCH(int, nummer);
        QFETCH(bool, forward);
        // The predicate reads the string by index, so the search may only ask for 0 to size - 1,
        // and for nothing at all in an empty list.
        const int found = findTicked(nummer, int(ticks.size()), forward,
                                     [&](int i) { return ticks.at(i) == QLatin1Char('x'); });
        QTEST(found, "found");
    }

    // What is decoded ahead: the next step, a step back, one more step on, each once.
    void stepNeighbours_data()
    {
        QTest::addColumn<QString>("ticks");
        QTest::addColumn<int>("nummer");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QList<int>>("found");
        QTest::newRow("forward") << "xxxxx" << 1 << true << QList<int>{2, 0, 3};
        // Backward from 1 the next step is 0, the step back is 2, and one more step on from 0
        // wraps to 4.
        QTest::newRow("backward") << "xxxxx" << 1 << false << QList<int>{0, 2, 4};
        QTest::newRow("wraps at the end") << "xxxxx" << 4 << true << QList<int>{0, 3, 1};
        // From 0 the next is 2 and the step back wraps to 4; one more step on is 4 again, so it is
        // left out.
        QTest::newRow("skips unticked") << "x.x.x" << 0 << true << QList<int>{2, 4};
        // Next and back are both 1, listed once; one more step on returns to the current entry 0.
        QTest::newRow("two entries: each once") << "xx" << 0 << true << QList<int>{1, 0};
        QTest::newRow("only current ticked") << ".x." << 1 << true << QList<int>{1};
        QTest::newRow("none ticked") << "..." << 0 << true << QList<int>{};
    }
    void stepNeighbours()
    {
        QFETCH(QString, ticks);
        QFETCH(int, nummer);
        QFETCH(bool, forward);
        // The leading :: is needed because this test function has the same name and would hide the
        // free one.
        const QList<int> found = ::stepNeighbours(nummer, int(ticks.size()), forward,
                                                  [&](int i) { return ticks.at(i) == QLatin1Char('x'); });
        QTEST(found, "found");
    }

    // The listing sorts by precomputed keys; they must order every pair as the comparison does.
    void sortKeysOrderLikeNaturalCompare()
    {
        // The names probe the edges: leading zeros, characters just before '0' and just after '9',
        // a control character, letters beyond ASCII, and digit runs of 48 and 49 characters, too
        // long for any 64-bit number.
        const QStringList names{"img2.png", "img10.png", "IMG2.png", "img02.png", "img002.png", "img.png",
                                "img0.png", "img00.png", "img000000000000000000000123.png", "img124.png",
                                "a1b2", "a1b10", "a01b2", "a1", "a", "a0", "a 1", "a_1", "a-1", "a.1", "a~1",
                                "9", "10", "09", "z", "Z", "_", "~", QString::fromUtf8("æble"),
                                QString::fromUtf8("Æble"), QString::fromUtf8("ßtraße"), QString::fromUtf8("😀1"),
                                QString::fromUtf8("😀01"), QString::fromUtf8("é2"), QString(QChar(1)) + "x",
                                QString(QChar(0x30)) + "x", QString(QChar(0x2F)) + "x", QString(QChar(0x3A)) + "x",
                                QString(48, QLatin1Char('7')), QString(49, QLatin1Char('1')), ""};
        // Only the sign of a comparison has a meaning, so both results are reduced to -1, 0 or 1
        // before they are compared.
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        // Each pair is tried in both directions and each name against itself, so equal results
        // must agree too.
        for (const QString &a : names) {
            for (const QString &b : names) {
                const QString ka = naturalSortKey(a), kb = naturalSortKey(b);
                QVERIFY2(sign(ka.compare(kb)) == sign(naturalCompare(a, b)),
                         qPrintable(QStringLiteral("%1 | %2").arg(a, b)));
            }
        }
    }

    // Big folders are ordered by a radix sort over the keys; it must give exactly the order of
    // the comparison, ties broken by the exact names, whatever the names share or lack.
    void sortNaturallyOrdersLikeTheComparison_data()
    {
        QTest::addColumn<QString>("alphabet");
        QTest::addColumn<int>("longest");
        QTest::addColumn<int>("count");
        QTest::newRow("camera names") << QStringLiteral("IMG_0123456789") << 14 << 4000;
        QTest::newRow("case and digits") << QStringLiteral("aAbB09") << 8 << 4000;
        // Three characters and at most three places allow only 1 + 3 + 9 + 27 = 40 different
        // names, so 2000 of them repeat heavily.
        QTest::newRow("short, many equal") << QStringLiteral("aA0") << 3 << 2000;
        QTest::newRow("beyond ASCII") << QString::fromUtf8("aæÆß1 _😀") << 6 << 3000;
        QTest::newRow("one name") << QStringLiteral("x") << 1 << 1;
    }
    void sortNaturallyOrdersLikeTheComparison()
    {
        QFETCH(QString, alphabet);
        QFETCH(int, longest);
        QFETCH(int, count);
        // The fixed seed gives the same names on every run, so a failure can be repeated.
        QRandomGenerator random(7);
        QStringList names;
        for (int i = 0; i < count; ++i) {
            QString name;
            // bounded leaves out its upper limit, hence the + 1; a length of 0 is possible and
            // puts empty names in the list.
            const int length = int(random.bounded(longest + 1));
            for (int k = 0; k < length; ++k) {
                const QChar c = alphabet.at(qsizetype(random.bounded(int(alphabet.size()))));
                // Keep surrogate pairs whole.
                if (c.isHighSurrogate() || c.isLowSurrogate())
                    name += QString::fromUtf8("😀");
                else
                    name += c;
            }
            names.append(name);
        }
        // Copied before sortNaturally reorders names in place.
        QStringList expected = names;
        // The exact comparison on ties leaves only identical names equal, so there is a single
        // right order even though std::sort is not stable.
        std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            const int c = naturalCompare(a, b);
            return c != 0 ? c < 0 : a < b;
        });
        sortNaturally(names);
        QCOMPARE(names, expected);
    }

    // Links count as what they point at; a broken link, a pipe or a socket lists like a file.
    void listingFollowsLinks()
    {
        QTemporaryDir dir;
        // A folder named like a picture must not be listed.
        QVERIFY(QDir(dir.path()).mkdir("sub.jpg"));
        QFile file(dir.filePath("real.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(dir.filePath("real.png"), dir.filePath("tofile.png")));
        QVERIFY(QFile::link(dir.filePath("sub.jpg"), dir.filePath("todir.png")));
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("broken.gif")));
        // Opening a pipe for reading waits for a writer, so a listing that opened its entries
        // would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe.bmp")).constData(), 0600), 0);
        QCOMPARE(listPictureFiles(dir.path()), (QStringList{"broken.gif", "pipe.bmp", "real.png", "tofile.png"}));
    }

    void listingOrderAndKinds()
    {
        QTemporaryDir dir;
        // Img2.png and img2.png must be two files, so the temporary folder has to be on a
        // case-sensitive file system.
        const QStringList files{"img10.png", "img2.png", "A.JPG", "b.Jpeg", "c.txt", "d.jpe", "e",
                                "photo.jpg.bak", "x.tar.gif", ".png", "Img2.png", QString::fromUtf8("æble.bmp"),
                                QString::fromUtf8("😀 smil.gif"), "with space.tif"};
        for (const QString &f : files) {
            QFile file(dir.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir("f.jpg"));
        const QStringList listed = listPictureFiles(dir.path());
        // Of the 14 files, c.txt, d.jpe, e and photo.jpg.bak drop out.
        QCOMPARE(listed.size(), 10);
        QVERIFY(!listed.contains("f.jpg"));
        QVERIFY(!listed.contains("c.txt"));
        // A leading dot hides a file on Unix, and QDir skips hidden files unless asked for them;
        // the listing must include them.
        QVERIFY(listed.contains(".png"));
        // Natural order: img2 before img10; "Img2" and "img2" sort together, ordinal tie-break.
        QVERIFY(listed.indexOf("img2.png") < listed.indexOf("img10.png"));
        // 'I' comes before 'i' by character code, so Img2.png stands directly in front.
        QCOMPARE(listed.indexOf("Img2.png") + 1, listed.indexOf("img2.png"));
        QCOMPARE(listPictureFiles(dir.path()), listed); // stable
        QVERIFY(listPictureFiles(dir.filePath("missing")).isEmpty());
    }

    // The picture list keeps the rules every view relies on while it is reset and ticked, and
    // tells of each tick that changes, and only of those.
    void pictureListModelKeepsTheRules()
    {
        PictureListModel model;
        // Attached before the first reset so that it follows every change; it is declared after
        // the model and therefore destroyed before it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.reset({"a.png", "b.png", "c.png"});
        QCOMPARE(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model.index(row).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QVERIFY(model.index(1).flags() & Qt::ItemIsUserCheckable);

        QVERIFY(model.setData(model.index(1), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(changed.size(), 1);
        // The arguments of dataChanged are the first index, the last index and the list of changed
        // roles.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{Qt::CheckStateRole});
        QVERIFY(!model.ticked(1));
        model.setTicked(1, false); // no change, no signal
        QCOMPARE(changed.size(), 1);
        QVERIFY(!model.setData(model.index(1), QStringLiteral("x.png"), Qt::EditRole)); // names stay
        QCOMPARE(model.name(1), QStringLiteral("b.png"));
        // Rows just outside the list, -1 and 3, count as unticked.
        QVERIFY(!model.ticked(-1) && !model.ticked(3));

        QStringList many;
        for (int i = 0; i < 5000; ++i)
            many.append(QStringLiteral("p%1.jpg").arg(i));
        model.reset(many); // the old list is freed elsewhere once this many
        QCOMPARE(model.rowCount(), 5000);
        QVERIFY(model.ticked(4999));
        model.reset({});
        QCOMPARE(model.rowCount(), 0);
        // Still the one change from above: the resets in between must not announce themselves
        // through dataChanged.
        QCOMPARE(changed.size(), 1);
    }
};

// Starts a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
