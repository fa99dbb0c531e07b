#include "app/mainform.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/commands.h"
#include "view/picturewidget.h"

#include "platform/errors.h"
#include "platform/pictureloader.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QUrl>

class TestBrowse : public QObject {
    Q_OBJECT

    QStringList names(Tmainform &m)
    {
        QStringList out;
        for (int i = 0; i < m.pictures->count(); ++i)
            out.append(m.pictures->name(i));
        return out;
    }

    // Drags the URLs over the middle of the shown window and drops them there, as the desktop
    // delivers a drop: to the control under the pointer, passed up to the window.
    void dropUrls(Tmainform &m, const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = m.rect().center();
        QWidget *under = m.childAt(at);
        QWidget *target = under ? under : &m;
        const QPoint local = target->mapFrom(&m, at);
        QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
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

    void drops()
    {
        WindowFixture fx;
        const QString one = fx.makeFolder("one", {"a.png"});
        const QString two = fx.makeFolder("two", {"b.png", "c.png"});
        const QString dotted = fx.makeFolder("Foto.2018", {"d.png"});
        Tmainform &m = fx.start();
        m.WMDropFiles({one + "/a.png"});
        QCOMPARE(m.Dir, one + "/");
        QCOMPARE(m.windowTitle(), "Vismora: " + one + "/");
        m.WMDropFiles({two});
        QCOMPARE(m.Dir, two);
        m.WMDropFiles({one + "/notes.txt"}); // any extension stands for its folder
        QCOMPARE(m.Dir, one + "/");
        m.WMDropFiles({dotted}); // a dotted folder name counts as a file
        QCOMPARE(m.Dir, fx.home.path() + "/");
        m.WMDropFiles({two, one, fx.home.filePath("nothing"), two + "/README"});
        QCOMPARE(m.Dir, one); // the last qualifying item wins; the others are skipped
        QCOMPARE(m.Nummer, -1);
        QVERIFY(!m.Image->hasPicture()); // a drop shows nothing
        QVERIFY(fx.dialogs.informations.isEmpty());
        // A path longer than 254 units is cut before the tests.
        const QString deep = fx.home.path() + "/" + QString(300, QLatin1Char('q')) + ".png";
        m.WMDropFiles({deep});
        QCOMPARE(m.Dir, one);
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

    void showAndStep()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "c.png"}, {64, 48});
        Tmainform &m = fx.start();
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
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 2);
        QVERIFY(m.filListe->hasFocus() || !m.isActiveWindow());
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

    void missingAndDamagedFiles()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "c.jpg", "d.png"}, {50, 40});
        QFile::remove(dir + "/c.jpg");
        QFile text(dir + "/c.jpg");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not a picture");
        text.close();
        Tmainform &m = fx.start();
        m.OpenFolder(dir);
        m.ShowPicture(0);
        // A damaged file: the loader's words, the entry selected, the old picture kept.
        m.Ashow->run();
        QVERIFY(m.slideshowRuns());
        QVERIFY_THROWS_EXCEPTION(PictureError, m.ShowPicture(2));
        QCOMPARE(m.Nummer, 2);
        QCOMPARE(m.filListe->selectedRow(), 2);
        QVERIFY(m.Image->hasPicture());
        QVERIFY(m.slideshowRuns());
        // Through a guard, as the timer's tick runs, the error reaches the box and the show goes on.
        m.Nummer = 1;
        guarded([&] { m.TimerTimer(); });
        QCOMPARE(m.Nummer, 2);
        QCOMPARE(fx.dialogs.errors.size(), 1);
        QVERIFY(!fx.dialogs.errors.first().isEmpty());
        QVERIFY(m.slideshowRuns());
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 50 Højde: 40"));
        // A missing file: the slideshow stops before the box, w and h read back.
        QVERIFY(QFile::remove(dir + "/b.png"));
        m.ShowPicture(1);
        QCOMPARE(fx.dialogs.informations, QStringList{"Filen kunne ikke findes eller vises!"});
        QVERIFY(!m.slideshowRuns());
        QCOMPARE(m.Ashow->text(), QStringLiteral("Start diasshow"));
        QVERIFY(m.flytPanel->isEnabled());
        QVERIFY(m.ZoomBar->isEnabled());
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.w, 50);
        QCOMPARE(m.h, 40);
        // A folder now standing where a file was counts as missing.
        QVERIFY(QDir(dir).mkdir("b.png"));
        fx.dialogs.clear();
        m.ShowPicture(1);
        QCOMPARE(fx.dialogs.informations.size(), 1);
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
        dropUrls(m, {QUrl::fromEncoded("file://" + path.toPercentEncoding("/"))});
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

    void slideshow()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png", "c.png"});
        Tmainform &m = fx.start();
        m.OpenFolder(dir);
        m.ShowPicture(0);
        m.pictures->setTicked(1, false);
        m.Edit->setText("abc");
        m.Ashow->run();
        QCOMPARE(fx.dialogs.errors, QStringList{"'abc' is not a valid integer value."});
        QVERIFY(!m.slideshowRuns());
        QCOMPARE(m.Ashow->text(), QStringLiteral("Start diasshow"));
        QVERIFY(m.flytPanel->isEnabled());
        m.Edit->setText("90"); // beyond the up-down range, taken as typed
        m.Ashow->run();
        QVERIFY(m.slideshowRuns());
        QCOMPARE(m.Timer.interval(), 90000);
        QCOMPARE(m.Ashow->text(), QStringLiteral("Stop diasshow"));
        QCOMPARE(m.Button1->text(), QStringLiteral("Stop diasshow"));
        QVERIFY(!m.flytPanel->isEnabled());
        QVERIFY(!m.ZoomBar->isEnabled());
        m.ActionList->updateAll();
        QVERIFY(!m.Anext->isEnabled());
        QVERIFY(!m.Acentrer->isEnabled());
        m.StepPicture(true); // stepping is locked
        QCOMPARE(m.Nummer, 0);
        QList<int> shown;
        for (int i = 0; i < 4; ++i) {
            m.TimerTimer();
            shown.append(m.Nummer);
        }
        QCOMPARE(shown, (QList<int>{2, 0, 2, 0}));
        m.Ashow->run();
        QVERIFY(!m.slideshowRuns());
        QVERIFY(m.ZoomBar->isEnabled());
        // An interval of 0 counts as running but never ticks; a huge one is clamped.
        m.Edit->setText("0");
        m.Ashow->run();
        QVERIFY(m.slideshowRuns());
        QTest::qWait(20);
        QCOMPARE(m.Nummer, 0);
        m.Ashow->run();
        m.Edit->setText("3000000");
        m.Ashow->run();
        QVERIFY(m.slideshowRuns());
        m.Ashow->run();
        // A real tick after one interval.
        m.Edit->setText("1");
        m.Ashow->run();
        QTRY_COMPARE_WITH_TIMEOUT(m.Nummer, 2, 3000);
        m.Ashow->run();
        // No ticked entry: a tick does nothing and does not hang.
        for (int i = 0; i < 3; ++i)
            m.pictures->setTicked(i, false);
        m.TimerTimer();
        QCOMPARE(m.Nummer, 2);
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
