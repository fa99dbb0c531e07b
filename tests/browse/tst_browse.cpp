#include "app/mainform.h"
#include "app/settings.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/commands.h"
#include "platform/dialogs.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include "platform/errors.h"
#include "platform/guard.h"
#include "confined/pictureloader.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QUrl>

class TestBrowse : public QObject {
    Q_OBJECT

    // Settings with the file list shown or hidden and the seconds field as given.
    static void writeSettings(WindowFixture &fx, bool fileList, const QString &seconds = "5")
    {
        fx.writeSettings({"Windows", seconds, "800", "600", "1", fileList ? "1" : "0", "0", "", "0", "0", "0"});
    }

    // The names the dialog's file list shows once its folder is read, after these keys in its
    // list of filters; waits a while for the expected names, then reports what stands.
    static QStringList namesListed(QFileDialog *dialog, const QList<int> &keys, const QStringList &expected)
    {
        auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
        auto *filters = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        if (!view || !filters)
            return {QStringLiteral("the dialog has no file list or no list of filters")};
        auto listed = [view] {
            QStringList names;
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (index.flags() & Qt::ItemIsEnabled)
                    names.append(index.data().toString());
            }
            names.sort();
            return names;
        };
        // Both names with a dot are listed under any reading of the first filter: the folder is read.
        (void)QTest::qWaitFor([&] { return listed().contains("a.png") && listed().contains("b.txt"); }, 5000);
        if (!keys.isEmpty()) {
            (void)QTest::qWaitForWindowActive(dialog); // keys go to the focused control all the same
            filters->setFocus();
            for (int key : keys)
                QTest::keyClick(dialog->windowHandle(), Qt::Key(key));
        }
        (void)QTest::qWaitFor([&] { return listed() == expected; }, 3000);
        QTest::qWait(100); // and it stays so
        return listed();
    }

    QStringList names(Tmainform &m)
    {
        QStringList out;
        for (int i = 0; i < m.pictures->count(); ++i)
            out.append(m.pictures->name(i));
        return out;
    }

private slots:
    void openFolderListsPicturesTicked()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"A.JPG", "b.Jpeg", "c.txt", "x.tar.gif", ".png"});
        Tmainform &m = fx.start();
        m.OpenFolder(dir);
        QCOMPARE(names(m), (QStringList{".png", "A.JPG", "b.Jpeg", "x.tar.gif"}));
        QCOMPARE(m.Antal, 4);
        QCOMPARE(m.Nummer, -1);
        for (int i = 0; i < 4; ++i)
            QVERIFY(m.pictures->ticked(i));
        QCOMPARE(m.windowTitle(), "Vismora: " + dir);
        QCOMPARE(m.filListe->selectedRow(), -1);
    }

    void openFolderFailures()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png"});
        Tmainform &m = fx.start();
        m.OpenFolder(dir);
        m.ShowPicture(1);
        fx.dialogs.clear();
        m.OpenFolder(fx.home.filePath("gone"));
        QCOMPARE(fx.dialogs.informations, QStringList{"Mappen blev ikke fundet!"});
        QCOMPARE(m.Dir, fx.home.filePath("gone"));
        QCOMPARE(m.Antal, 2); // list, number and caption stay
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.windowTitle(), "Vismora: " + dir);
        fx.dialogs.clear();
        m.OpenFolder(QString());
        QVERIFY(fx.dialogs.informations.isEmpty());
        QCOMPARE(m.Dir, QString());
        QCOMPARE(m.Antal, 2);
        const QString empty = fx.makeFolder("empty", {"notes.txt"});
        m.OpenFolder(empty);
        QCOMPARE(m.Antal, 0);
        QCOMPARE(m.Nummer, -1);
        QCOMPARE(m.windowTitle(), "Vismora: " + empty);
        QVERIFY(m.Image->hasPicture()); // the previous picture stays on screen
    }

    // Dropped on the window as the platform delivers a drop, one item or several at once.
    void drops()
    {
        WindowFixture fx;
        const QString one = fx.makeFolder("one", {"a.png"});
        const QString two = fx.makeFolder("two", {"b.png", "c.png"});
        const QString dotted = fx.makeFolder("Foto.2018", {"d.png"});
        Tmainform &m = fx.start();
        QVERIFY(dropFiles(m.Box, {one + "/a.png"}));
        QCOMPARE(m.Dir, one + "/");
        QCOMPARE(m.windowTitle(), "Vismora: " + one + "/");
        QVERIFY(dropFiles(m.Box, {two}));
        QCOMPARE(m.Dir, two);
        QVERIFY(dropFiles(m.Box, {one + "/notes.txt"})); // any extension stands for its folder
        QCOMPARE(m.Dir, one + "/");
        QVERIFY(dropFiles(m.Box, {dotted})); // a dotted folder name counts as a file
        QCOMPARE(m.Dir, fx.home.path() + "/");
        QVERIFY(dropFiles(m.Box, {two, one, fx.home.filePath("nothing"), two + "/README"}));
        QCOMPARE(m.Dir, one); // the last qualifying item wins; the others are skipped
        QCOMPARE(m.Nummer, -1);
        QVERIFY(!m.Image->hasPicture()); // a drop shows nothing
        QVERIFY(fx.dialogs.informations.isEmpty());
        // A path longer than 254 units is cut before the tests.
        const QString deep = fx.home.path() + "/" + QString(300, QLatin1Char('q')) + ".png";
        QVERIFY(dropFiles(m.Box, {deep}));
        QCOMPARE(m.Dir, one);
        // No name holds a NUL byte: the system would read this one as the folder two, while its
        // extension would make it a file in the home folder. It is refused, beside one that is
        // taken.
        const QUrl nul = QUrl::fromEncoded(QUrl::fromLocalFile(two).toEncoded() + "%00.png");
        QVERIFY(dropUrls(m.Box, {nul}));
        QCOMPARE(m.Dir, one);
        QVERIFY(dropUrls(m.Box, {QUrl::fromLocalFile(two), nul}));
        QCOMPARE(m.Dir, two);
        QVERIFY(fx.dialogs.boxes.isEmpty());
    }

    void openDialogOpensFolderAndShowsFirst()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "c.png"});
        Tmainform &m = fx.start();
        fx.dialogs.openAnswer = dir + "/c.png";
        m.Amappe->run();
        QCOMPARE(fx.dialogs.lastFilterIndex, 1);
        QVERIFY(fx.dialogs.lastFilter.startsWith(" Alle (*.*)| *.*|GIF Image (*.gif)|*.gif|"));
        QCOMPARE(fx.dialogs.lastSuffix, QStringLiteral("jpg"));
        QCOMPARE(fx.dialogs.lastStartDir, QString()); // nothing open yet
        m.Amappe->run();
        QCOMPARE(fx.dialogs.lastStartDir, dir); // then it opens where the pictures are
        QCOMPARE(m.Dir, dir);
        QCOMPARE(m.Nummer, 0); // entry 0, not the chosen file
        fx.dialogs.openAnswer = dir + "/typed-but-missing.png";
        m.Amappe->run();
        QCOMPARE(m.Nummer, 0);
        fx.dialogs.openAnswer.clear(); // cancelled
        m.Amappe->run();
        QCOMPARE(m.Dir, dir);
    }

    // The real open dialog as Ctrl+M opens it on the current folder, whose names are "README"
    // (no dot), "a.png" and "b.txt": the first filter, " *.*", lists every file, names without
    // a dot too, also when chosen again; the PNG filter, chosen in the dialog's list of filters,
    // only the PNG.
    void openDialogFilters_data()
    {
        QTest::addColumn<QList<int>>("keys"); // pressed in the dialog's list of filters
        QTest::addColumn<QStringList>("listed");
        const QStringList all{"README", "a.png", "b.txt"};
        QTest::newRow("as it opens: every file") << QList<int>{} << all;
        QTest::newRow("the PNG filter") << QList<int>{Qt::Key_Down, Qt::Key_Down} << QStringList{"a.png"};
        QTest::newRow("back to every file") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Home} << all;
    }
    void openDialogFilters()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, listed);
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png"});
        for (const char *name : {"README", "b.txt"}) {
            QFile f(dir + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("text");
        }
        Tmainform &m = fx.startActive({dir});
        setDialogService(nullptr);
        const auto restore = qScopeGuard([&] { setDialogService(&fx.dialogs); });

        // The dialog runs its own event loop; it is read and closed from in there.
        bool opened = false;
        QStringList seen;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            opened = true;
            seen = namesListed(dialog, keys, listed);
            dialog->reject();
        });
        poll.start();
        QTimer::singleShot(20000, this, [] { // a dialog left open must not hang the test
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        pressKey(m, Qt::Key_M, Qt::ControlModifier);
        poll.stop();
        QVERIFY(opened);
        QCOMPARE(seen, listed);
        QCOMPARE(m.Dir, dir); // cancelled: nothing opened
        QCOMPARE(m.Nummer, 0);
    }

    void showAndStep()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "c.png"}, {64, 48});
        Tmainform &m = fx.startActive();
        m.leftPanel->hide();
        m.OpenFolder(dir);
        m.pictures->setTicked(1, false);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 0);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 64 Højde: 48"));
        QCOMPARE(m.filListe->selectedRow(), 0);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 2);
        pressKey(m, Qt::Key_Down);
        QCOMPARE(m.Nummer, 0); // wrap
        pressKey(m, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(m.Nummer, 2); // modifiers ignored
        pressKey(m, Qt::Key_Home);
        QCOMPARE(m.Nummer, 0);
        pressKey(m, Qt::Key_End);
        QCOMPARE(m.Nummer, 2);
        m.ShowPicture(1); // unticked entries can still be shown
        QCOMPARE(m.Nummer, 1);
        m.StepPicture(true);
        QCOMPARE(m.Nummer, 2);
        for (int i = 0; i < 3; ++i)
            m.pictures->setTicked(i, false);
        m.StepPicture(true); // nothing ticked: nothing happens, no hang
        QCOMPARE(m.Nummer, 2);
        m.ShowPicture(-1);
        m.ShowPicture(3);
        QCOMPARE(m.Nummer, 2);
        // With the file list shown, the arrows give the list the focus instead of stepping.
        m.leftPanel->show();
        m.pictures->setTicked(0, true);
        m.Box->setFocus();
        QTRY_VERIFY(m.Box->hasFocus());
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 2);
        QVERIFY(m.filListe->hasFocus());
    }

    // The stored picture's row is scrolled into the list's view, whether the list is shown at
    // start or opened later from the menu (a hidden list scrolls only once it is shown).
    void storedPictureRowInView_data()
    {
        QTest::addColumn<bool>("listAtStart");
        QTest::newRow("list shown at start") << true;
        QTest::newRow("list opened later") << false;
    }
    void storedPictureRowInView()
    {
        QFETCH(bool, listAtStart);
        WindowFixture fx;
        QStringList files;
        for (int i = 0; i < 300; ++i)
            files << QStringLiteral("p%1.png").arg(i, 3, 10, QLatin1Char('0'));
        const QString dir = fx.makeFolder("many", files, {8, 6});
        Settings s;
        s.fileList = listAtStart;
        s.width = 700;
        s.height = 500;
        s.dir = dir;
        s.nummer = 250;
        fx.writeSettings(s.lines());
        Tmainform &m = fx.start();
        QCOMPARE(m.Nummer, 250);
        if (!listAtStart) {
            QVERIFY(m.filListe->isHidden() || !m.filListe->isVisible());
            QVERIFY(chooseFromMenu(m, QStringLiteral("Vis filliste")));
        }
        QTRY_VERIFY(m.filListe->isVisible());
        letIdle();
        const QRect row = m.filListe->visualRect(m.pictures->index(250));
        QVERIFY2(m.filListe->viewport()->rect().contains(row), qPrintable(QStringLiteral("row at %1").arg(row.y())));
    }

    void userSelectionShowsProgramSelectionDoesNot()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png"});
        Tmainform &m = fx.start();
        m.OpenFolder(dir);
        m.filListe->selectByProgram(1);
        QCOMPARE(m.Nummer, -1);
        m.filListe->setCurrentIndex(m.pictures->index(0)); // as a click or key would
        QCOMPARE(m.Nummer, 0);
    }

    // Metafiles are drawn by helper processes, started from the thread that decodes for the
    // view: shown at their natural size as a plain load gives it.
    void metafilesAreShown()
    {
        WindowFixture fx;
        const QString dir = fx.home.filePath(QStringLiteral("metafiles"));
        QVERIFY(QDir().mkpath(dir));
        const QString corpus = QStringLiteral(VISMORA_TESTDATA "/corpus/");
        const QStringList samples{QStringLiteral("emf/lo--TestFillRegion.emf"),
                                  QStringLiteral("wmf/lo--TestBitBltStretchBlt.wmf")};
        for (const QString &sample : samples)
            QVERIFY(QFile::copy(corpus + sample, dir + QLatin1Char('/') + QFileInfo(sample).fileName()));
        Tmainform &m = fx.start();
        m.leftPanel->hide();
        m.OpenFolder(dir);
        for (int i = 0; i < samples.size(); ++i) {
            pressKey(m, Qt::Key_Right);
            QCOMPARE(m.Nummer, i);
            const QImage plain = loadPicture(dir + QLatin1Char('/') + m.pictures->name(i));
            QTRY_COMPARE(QSize(m.w, m.h), plain.size());
            QCOMPARE(m.Image->picture(), plain);
        }
        QCOMPARE(fx.dialogs.boxes, QStringList());
    }

    // Met by the slideshow's own ticks: a damaged file gets the error box in the loader's words,
    // its entry is selected and the show goes on past it; a missing one stops the show before
    // its message. One box each.
    void missingAndDamagedFilesInTheSlideshow()
    {
        WindowFixture fx;
        writeSettings(fx, false, "1");
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "d.png"}, {50, 40});
        writeBytes(dir + "/c.jpg", "this is not a picture");
        QString loaderWords;
        try {
            loadPicture(dir + "/c.jpg");
        } catch (const PictureError &e) {
            loaderWords = e.message();
        }
        QVERIFY(!loaderWords.isEmpty());
        Tmainform &m = fx.startActive({dir});
        QCOMPARE(m.Nummer, 0);
        m.pictures->setTicked(1, false); // the first tick meets c
        QVERIFY(QFile::remove(dir + "/d.png"));
        pressKey(m, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(m.slideshowRuns());
        QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.boxes.size(), 1, 10000);
        QCOMPARE(fx.dialogs.boxes.first(), "error: " + errorBoxText(loaderWords));
        QCOMPARE(m.Nummer, 2);
        QCOMPARE(m.filListe->selectedRow(), 2);
        QVERIFY(m.slideshowRuns());
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 50 Højde: 40")); // a stays in view
        // The next tick meets d, which is gone.
        QTRY_COMPARE_WITH_TIMEOUT(fx.dialogs.boxes.size(), 2, 10000);
        QCOMPARE(fx.dialogs.boxes.at(1), QStringLiteral("information: Filen kunne ikke findes eller vises!"));
        QCOMPARE(m.Nummer, 3);
        QVERIFY(!m.slideshowRuns());
        QCOMPARE(m.Ashow->text(), QStringLiteral("Start diasshow"));
        QVERIFY(m.flytPanel->isEnabled());
        QVERIFY(m.ZoomBar->isEnabled());
        QCOMPARE(QSize(m.w, m.h), QSize(50, 40));
        // Stopped: no tick comes any more.
        QTest::qWait(1500);
        QCOMPARE(fx.dialogs.boxes.size(), 2);
        QCOMPARE(m.Nummer, 3);
        // A folder now standing where a file was counts as missing.
        QVERIFY(QFile::remove(dir + "/a.png"));
        QVERIFY(QDir(dir).mkdir("a.png"));
        pressKey(m, Qt::Key_Home);
        QCOMPARE(m.Nummer, 0);
        QCOMPARE(fx.dialogs.boxes.size(), 3);
        QCOMPARE(fx.dialogs.boxes.at(2), QStringLiteral("information: Filen kunne ikke findes eller vises!"));
    }

    // A name from an old Latin-1 disk (byte F8, no UTF-8) is listed and shown like any other,
    // without a box.
    void nameThatIsNoUtf8()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png"}, {40, 30});
        savePicture(dir + "/odd.png", {64, 48});
        const QString odd = renameToBytes(dir + "/odd.png", "f\xF8r.png");
        Tmainform &m = fx.start({dir});
        QCOMPARE(names(m), (QStringList{"a.png", heldName("f\xF8r.png")}));
        QCOMPARE(odd, dir + "/" + m.pictures->name(1));
        QCOMPARE(m.Nummer, 0);
        m.leftPanel->hide();
        pressKey(m, Qt::Key_End);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 64 Højde: 48"));
        QCOMPARE(m.Image->naturalSize(), QSize(64, 48));
        pressKey(m, Qt::Key_Home);
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 40 Højde: 30"));
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.w, 64);
        QCOMPARE(fx.dialogs.informations, QStringList());
        QCOMPARE(fx.dialogs.errors, QStringList());
    }

    // A file URL carries such a byte as "%F8"; the drop opens the folder it names.
    void dropOfNamesThatAreNoUtf8_data()
    {
        QTest::addColumn<QByteArray>("dropped"); // under the home folder
        QTest::addColumn<QByteArray>("opened");
        QTest::newRow("folder") << QByteArray("ferie\xE6") << QByteArray("ferie\xE6");
        QTest::newRow("file in it") << QByteArray("ferie\xE6/f\xF8r.png") << QByteArray("ferie\xE6/");
    }
    void dropOfNamesThatAreNoUtf8()
    {
        QFETCH(QByteArray, dropped);
        QFETCH(QByteArray, opened);
        WindowFixture fx;
        const QString plain = fx.makeFolder("ferie", {"a.png", "odd.png"});
        renameToBytes(plain + "/odd.png", "f\xF8r.png");
        renameToBytes(plain, "ferie\xE6");
        Tmainform &m = fx.start();
        const QByteArray path = QFile::encodeName(fx.home.path()) + '/' + dropped;
        QVERIFY(dropUrls(m.Box, {QUrl::fromEncoded("file://" + path.toPercentEncoding("/"))}));
        QCOMPARE(m.Dir, fx.home.path() + "/" + heldName(opened));
        QCOMPARE(names(m), (QStringList{"a.png", heldName("f\xF8r.png")}));
        QCOMPARE(m.windowTitle(), "Vismora: " + m.Dir);
        m.leftPanel->hide();
        pressKey(m, Qt::Key_End);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(m.Image->hasPicture());
        QCOMPARE(fx.dialogs.informations, QStringList());
        QCOMPARE(fx.dialogs.errors, QStringList());
    }

    // The seconds field as typed, then the start button: a text that converts starts the show
    // (it shows nothing by itself, and an interval of 0 or less, or beyond the timer's range,
    // never ticks here); any other text is the conversion error and nothing changes. The same
    // button stops it again.
    void slideshowStartAndStop_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("abc: the conversion error") << "abc" << false << qint64(0)
                                                   << QStringList{"error: 'abc' is not a valid integer value."};
        QTest::newRow("empty: the conversion error") << "" << false << qint64(0)
                                                     << QStringList{"error: '' is not a valid integer value."};
        QTest::newRow("5 seconds") << "5" << true << qint64(5000) << QStringList{};
        QTest::newRow("90, beyond the up-down range, as typed") << "90" << true << qint64(90000) << QStringList{};
        QTest::newRow("0 runs and never ticks") << "0" << true << qint64(0) << QStringList{};
        QTest::newRow("negative runs and never ticks") << "-3" << true << qint64(-3000) << QStringList{};
        QTest::newRow("beyond the timer's range") << "3000000" << true << qint64(3000000000) << QStringList{};
    }
    void slideshowStartAndStop()
    {
        QFETCH(QString, typed);
        QFETCH(bool, runs);
        QFETCH(qint64, interval);
        QFETCH(QStringList, boxes);
        WindowFixture fx;
        writeSettings(fx, true);
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "c.png"});
        Tmainform &m = fx.startActive({dir});
        QCOMPARE(m.Nummer, 0);
        clickOn(m.Edit);
        QTRY_VERIFY(m.Edit->hasFocus());
        pressKey(m, Qt::Key_A, Qt::ControlModifier);
        pressKey(m, Qt::Key_Backspace);
        for (QChar c : typed)
            typeChar(m, c.toLatin1());
        QCOMPARE(m.Edit->text(), typed);
        fx.dialogs.clear();
        clickOn(m.Button1);
        QCOMPARE(fx.dialogs.boxes, boxes);
        QCOMPARE(m.slideshowRuns(), runs);
        const QString caption = runs ? QStringLiteral("Stop diasshow") : QStringLiteral("Start diasshow");
        QCOMPARE(m.Ashow->text(), caption);
        QCOMPARE(m.Button1->text(), caption);
        QCOMPARE(m.Mstart->text(), caption);
        QCOMPARE(m.flytPanel->isEnabled(), !runs);
        QCOMPARE(m.ZoomBar->isEnabled(), !runs);
        QCOMPARE(m.Nummer, 0); // starting shows nothing
        if (!runs)
            return;
        QCOMPARE(m.Timer.interval(), interval);
        QTest::qWait(50); // a timer let run at 0 would have ticked many times by now
        QCOMPARE(m.Nummer, 0);
        clickOn(m.Button1);
        QVERIFY(!m.slideshowRuns());
        QCOMPARE(m.Button1->text(), QStringLiteral("Start diasshow"));
        QVERIFY(m.flytPanel->isEnabled());
        QVERIFY(m.ZoomBar->isEnabled());
        QCOMPARE(fx.dialogs.boxes, QStringList{});
    }

    // While the slideshow runs the arrows step nothing and the step commands are off, but Home
    // and End still show the first and the last entry.
    void slideshowLocksStepping_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("shown");
        QTest::newRow("Right") << "Right" << 1;
        QTest::newRow("Down") << "Down" << 1;
        QTest::newRow("Left") << "Left" << 1;
        QTest::newRow("Up") << "Up" << 1;
        QTest::newRow("Næste in the menu") << "menu Næste" << 1;
        QTest::newRow("Forrige in the menu") << "menu Forrige" << 1;
        QTest::newRow("Home shows the first") << "Home" << 0;
        QTest::newRow("End shows the last") << "End" << 2;
    }
    void slideshowLocksStepping()
    {
        QFETCH(QString, step);
        QFETCH(int, shown);
        WindowFixture fx;
        writeSettings(fx, false, "60");
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        for (int i = 0; i < 3; ++i) // each a pixel wider, so that the reference width tells which is shown
            savePicture(dir + QStringLiteral("/%1.png").arg(QChar('a' + i)), {40 + i, 30});
        Tmainform &m = fx.startActive({dir});
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        pressKey(m, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(m.slideshowRuns());
        QVERIFY(perform(m, step));
        QCOMPARE(m.Nummer, shown);
        QCOMPARE(m.w, 40 + shown);
        QVERIFY(m.slideshowRuns());
        QCOMPARE(fx.dialogs.boxes, QStringList{});
    }

    // The real timer's ticks: one interval after the start, then each interval, the next ticked
    // entry forward with wrap-around; from a folder just dropped, the first ticked one.
    void slideshowTicks_data()
    {
        QTest::addColumn<bool>("dropped"); // the folder opened by a drop, so nothing is shown yet
        QTest::addColumn<QList<bool>>("ticks");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("an unticked entry is skipped") << false << QList<bool>{true, false, true} << QList<int>{2, 0, 2};
        QTest::newRow("from a dropped folder, the first ticked")
            << true << QList<bool>{false, true, true} << QList<int>{1, 2, 1};
        QTest::newRow("nothing ticked: the tick shows nothing") << false << QList<bool>{false, false, false}
                                                                << QList<int>{};
    }
    void slideshowTicks()
    {
        QFETCH(bool, dropped);
        QFETCH(QList<bool>, ticks);
        QFETCH(QList<int>, shown);
        WindowFixture fx;
        writeSettings(fx, false, "1");
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "c.png"});
        Tmainform &m = fx.startActive(dropped ? QStringList{} : QStringList{dir});
        if (dropped)
            QVERIFY(dropFiles(m.Box, {dir}));
        const int before = dropped ? -1 : 0;
        QCOMPARE(m.Nummer, before);
        for (int i = 0; i < ticks.size(); ++i)
            m.pictures->setTicked(i, ticks[i]);
        pressKey(m, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(m.slideshowRuns());
        QCOMPARE(m.Timer.interval(), qint64(1000));
        QCOMPARE(m.Nummer, before); // the first tick comes an interval later
        // Every entry shown, in order, tick by tick; with nothing to show, the ticks come and go.
        auto *timer = m.Timer.findChild<QTimer *>();
        QVERIFY(timer);
        QSignalSpy ticked(timer, &QTimer::timeout);
        QList<int> seen;
        const int tickCount = qMax(2, int(shown.size()));
        for (int waited = 0; ticked.size() < tickCount && waited < 30000; waited += 20) {
            QTest::qWait(20);
            if (m.Nummer != (seen.isEmpty() ? before : seen.last()))
                seen.append(m.Nummer);
        }
        QCOMPARE(ticked.size(), tickCount);
        QCOMPARE(seen, shown);
        QVERIFY(m.slideshowRuns());
        QCOMPARE(fx.dialogs.boxes, QStringList{});
    }

    void slideshowNeedsTwoEntries()
    {
        WindowFixture fx;
        const QString one = fx.makeFolder("one", {"a.png"});
        Tmainform &m = fx.start();
        m.OpenFolder(one);
        m.ActionList->updateAll();
        QVERIFY(!m.Ashow->isEnabled());
        pressKey(m, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(!m.slideshowRuns());
    }
};

QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
