#include "MenuFiler/menufiler.h"
#include "app/mainform.h"
#include "app/program.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/commands.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/linelist.h"
#include "confined/pictureloader.h"
#include "view/layout.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionViewItem>
#include <QScreen>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

// The pictures the picture control has painted, each once, in order.
class PaintedPictures : public QObject {
public:
    QList<QSize> sizes;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("Image")) {
            const QImage &picture = static_cast<PictureWidget *>(watched)->picture();
            if (!picture.isNull() && !m_keys.contains(picture.cacheKey())) {
                m_keys.append(picture.cacheKey());
                sizes.append(picture.size());
            }
        }
        return false;
    }

private:
    QList<qint64> m_keys;
};

// Calls back at each event of a kind the watched object receives, before the object itself.
class EventWatch : public QObject {
public:
    EventWatch(QObject *watched, QEvent::Type type, std::function<void()> seen)
        : QObject(watched), m_type(type), m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_seen();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

// The window driven as a person drives it: clicks, keys and drops go through the window system
// to whatever control is under the pointer or has the focus, never straight to a handler.
class TestInput : public QObject {
    Q_OBJECT

    // Pictures a, b, c, d (each a pixel wider than the one before, so the reference size tells
    // which is shown), or the names given, with "bad" in a name making a damaged file.
    static QString makePictures(WindowFixture &fx, const QStringList &names = {"a.png", "b.png", "c.png", "d.png"},
                                QSize base = {40, 30})
    {
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        for (int i = 0; i < names.size(); ++i) {
            const QString path = dir + "/" + names[i];
            if (names[i].contains("bad")) {
                QFile f(path);
                f.open(QIODevice::WriteOnly);
                f.write("not a picture at all");
            } else {
                savePicture(path, base + QSize(i, 0), QColor::fromHsv(i * 60, 200, 200));
            }
        }
        return dir;
    }

    // Settings with the given panels and keep-size mode, at a fixed place and size.
    static void writeSettings(WindowFixture &fx, bool fileList, bool controlPanel, bool keepSize = true,
                              QSize size = {800, 600})
    {
        fx.writeSettings({"Windows", "5", QString::number(size.width()), QString::number(size.height()),
                          keepSize ? "1" : "0", fileList ? "1" : "0", controlPanel ? "1" : "0", "", "0", "0",
                          "0"});
    }

    static Tmainform &startActive(WindowFixture &fx, const QStringList &arguments = {})
    {
        Tmainform &m = fx.start(arguments);
        m.activateWindow();
        if (!QTest::qWaitForWindowActive(&m))
            setUpFailed("the main window did not become active");
        return m;
    }

    static QRect tickBoxOf(CheckListView *list, int row)
    {
        const QModelIndex index = list->model()->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualRect(index);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = index.data().toString();
        option.checkState = index.data(Qt::CheckStateRole).value<Qt::CheckState>();
        return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    }

    static QPoint rowPoint(CheckListView *list, int row)
    {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        return {r.right() - 10, r.center().y()}; // on the name, clear of the tick box
    }

    static QStringList saved(WindowFixture &fx, const QString &file = "egenskaber.txt")
    {
        return LineList::read(fx.settingsDir() + "/" + file);
    }

private slots:
    void init()
    {
        QApplication::setActiveWindow(nullptr);
    }

    // A click on an entry of the list shows that entry, also the first click after a folder
    // opens, and the list's own keys go on from the entry clicked.
    void listClicks_data()
    {
        QTest::addColumn<bool>("freshFolder"); // opened by a drop: nothing shown or selected yet
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<int>("thenDown"); // shown after a Down key in the list, or -1 to skip
        QTest::newRow("first click after the folder opens") << true << QList<int>{2} << false << 3;
        QTest::newRow("a shown, click c, then b") << false << QList<int>{2, 1} << false << 2;
        QTest::newRow("click the last, then the first") << false << QList<int>{3, 0} << false << 1;
        QTest::newRow("double click") << false << QList<int>{2} << true << 3;
        QTest::newRow("double click after the folder opens") << true << QList<int>{1} << true << 2;
    }
    void listClicks()
    {
        QFETCH(bool, freshFolder);
        QFETCH(QList<int>, clicks);
        QFETCH(bool, doubleClick);
        QFETCH(int, thenDown);
        WindowFixture fx;
        writeSettings(fx, true, false);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx, freshFolder ? QStringList{} : QStringList{dir});
        if (freshFolder) {
            QVERIFY(dropFiles(m.Box, {dir}));
            QCOMPARE(m.Nummer, -1);
        } else {
            QCOMPARE(m.Nummer, 0);
        }
        for (int row : clicks) {
            if (doubleClick)
                doubleClickOn(m.filListe->viewport(), rowPoint(m.filListe, row));
            else
                clickOn(m.filListe->viewport(), rowPoint(m.filListe, row));
            QCOMPARE(m.Nummer, row);
            QCOMPARE(m.filListe->selectedRow(), row);
            QCOMPARE(m.w, 40 + row);
            QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: %1 Højde: 30").arg(40 + row));
        }
        QVERIFY(fx.dialogs.boxes.isEmpty());
        QVERIFY(m.filListe->hasFocus());
        pressKey(m, Qt::Key_Down);
        QCOMPARE(m.Nummer, thenDown);
        QCOMPARE(m.w, 40 + thenDown);
    }

    // A click on a tick box toggles the tick; on an entry that was not selected it also
    // selects and shows that entry.
    void tickBoxClicks_data()
    {
        QTest::addColumn<int>("shownFirst");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("shownAfter");
        QTest::newRow("entry not selected") << 0 << 2 << 2;
        QTest::newRow("the selected entry only toggles") << 1 << 1 << 1;
        QTest::newRow("nothing selected yet") << -1 << 3 << 3;
    }
    void tickBoxClicks()
    {
        QFETCH(int, shownFirst);
        QFETCH(int, row);
        QFETCH(int, shownAfter);
        WindowFixture fx;
        writeSettings(fx, true, false);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx);
        QVERIFY(dropFiles(m.filListe, {dir}));
        if (shownFirst >= 0)
            clickOn(m.filListe->viewport(), rowPoint(m.filListe, shownFirst));
        QCOMPARE(m.Nummer, shownFirst);
        const QRect box = tickBoxOf(m.filListe, row);
        clickOn(m.filListe->viewport(), box.center());
        QVERIFY(!m.pictures->ticked(row));
        QCOMPARE(m.Nummer, shownAfter);
        QCOMPARE(m.filListe->selectedRow(), shownAfter);
        QCOMPARE(m.w, 40 + shownAfter);
        clickOn(m.filListe->viewport(), box.center());
        QVERIFY(m.pictures->ticked(row));
        QCOMPARE(m.Nummer, shownAfter);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m.pictures->ticked(i), true);
    }

    // A key is handled once, whatever happens while it is handled: a real modal box that moves
    // the focus away and back must not send the key round a second time.
    void keyThatOpensABoxIsHandledOnce_data()
    {
        QTest::addColumn<QString>("focus"); // object name of the control with the focus
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("box");
        const QStringList badLast{"a.png", "b.png", "c.png", "z-bad.png"};
        const QStringList badFirst{"a-bad.png", "b.png", "c.png", "d.png"};
        QTest::newRow("End onto a damaged picture, view focused") << "Box" << int(Qt::Key_End) << badLast << 3 << "error";
        QTest::newRow("Home onto a damaged picture, view focused")
            << "Box" << int(Qt::Key_Home) << badFirst << 0 << "error";
        QTest::newRow("Right onto a damaged picture") << "Box" << int(Qt::Key_Right) << badFirst << 0 << "error";
        QTest::newRow("End from a button of the control panel")
            << "realiserKnap" << int(Qt::Key_End) << badLast << 3 << "error";
        QTest::newRow("End onto a deleted file") << "Box" << int(Qt::Key_End)
                                                 << QStringList{"a.png", "b.png", "c.png", "gone.png"} << 3
                                                 << "information";
    }
    void keyThatOpensABoxIsHandledOnce()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QStringList, names);
        QFETCH(int, shown);
        QFETCH(QString, box);
        WindowFixture fx;
        writeSettings(fx, false, focus != "Box");
        const QString dir = makePictures(fx, names);
        Tmainform &m = startActive(fx);
        QVERIFY(dropFiles(m.Box, {dir}));
        if (names.contains("gone.png"))
            QVERIFY(QFile::remove(dir + "/gone.png"));
        auto *target = m.findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        fx.dialogs.realBoxes = true;
        pressKey(m, Qt::Key(key));
        QTest::qWait(100); // a second handling would open its box after the first closed
        QCOMPARE(fx.dialogs.boxes.size(), 1);
        QVERIFY2(fx.dialogs.boxes.first().startsWith(box + ": "), qPrintable(fx.dialogs.boxes.first()));
        QCOMPARE(m.Nummer, shown);
    }

    // With the focus on the view, the arrows step and nothing scrolls the view: the next
    // picture opens at its origin, and the page keys leave the scroll position alone.
    void keysDoNotScrollTheView_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QPoint>("scrolled"); // the scroll position set before the key
        QTest::addColumn<QPoint>("after");
        const QPoint mid(300, 200);
        QTest::newRow("Right") << int(Qt::Key_Right) << 2 << QPoint() << QPoint();
        QTest::newRow("Down") << int(Qt::Key_Down) << 2 << QPoint() << QPoint();
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << QPoint() << QPoint();
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << QPoint() << QPoint();
        QTest::newRow("Right from a scrolled picture") << int(Qt::Key_Right) << 2 << mid << QPoint();
        QTest::newRow("PgDn") << int(Qt::Key_PageDown) << 1 << mid << mid;
        QTest::newRow("PgUp") << int(Qt::Key_PageUp) << 1 << mid << mid;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0 << mid << QPoint();
        QTest::newRow("End") << int(Qt::Key_End) << 3 << mid << QPoint();
    }
    void keysDoNotScrollTheView()
    {
        QFETCH(int, key);
        QFETCH(int, shown);
        QFETCH(QPoint, scrolled);
        WindowFixture fx;
        writeSettings(fx, false, false, true);
        const QString dir = makePictures(fx, {"a.png", "b.png", "c.png", "d.png"}, {1600, 1200});
        Tmainform &m = startActive(fx);
        QVERIFY(dropFiles(m.Box, {dir}));
        m.Box->setFocus();
        QTRY_VERIFY(m.Box->hasFocus());
        pressKey(m, Qt::Key_Right);
        pressKey(m, Qt::Key_Right);
        QCOMPARE(m.Nummer, 1);
        QCOMPARE(m.Box->horizontalScrollBar()->value(), 0);
        QCOMPARE(m.Box->verticalScrollBar()->value(), 0);
        m.Box->horizontalScrollBar()->setValue(scrolled.x());
        m.Box->verticalScrollBar()->setValue(scrolled.y());
        pressKey(m, Qt::Key(key));
        QCOMPARE(m.Nummer, shown);
        QTEST(QPoint(m.Box->horizontalScrollBar()->value(), m.Box->verticalScrollBar()->value()), "after");
        QCOMPARE(m.Image->pos(), QPoint(0, 0));
        QVERIFY(fx.dialogs.boxes.isEmpty());
    }

    // Arrows on a button or tick box move the focus within its own panel and step nothing.
    void arrowsMoveFocusWithinThePanel_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("Filpanel, Right") << "Button2" << int(Qt::Key_Right) << "Button3";
        QTest::newRow("Luk panel, Left") << "Button3" << int(Qt::Key_Left) << "Button2";
        QTest::newRow("Luk panel, Down wraps in its panel") << "Button3" << int(Qt::Key_Down) << "Button2";
        QTest::newRow("keep-size tick, Down") << "CheckBox" << int(Qt::Key_Down) << "CheckBox1";
        QTest::newRow("fit tick, Right") << "CheckBox1" << int(Qt::Key_Right) << "FullKnap";
        QTest::newRow("full-screen button, Down wraps") << "FullKnap" << int(Qt::Key_Down) << "CheckBox";
        QTest::newRow("keep-size tick, Up wraps") << "CheckBox" << int(Qt::Key_Up) << "FullKnap";
    }
    void arrowsMoveFocusWithinThePanel()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        WindowFixture fx;
        writeSettings(fx, true, true);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx, {dir});
        auto *start = m.findChild<QWidget *>(from);
        start->setFocus();
        QTRY_VERIFY(start->hasFocus());
        pressKey(m, Qt::Key(key));
        QCOMPARE(QApplication::focusWidget()->objectName(), to);
        QCOMPARE(m.Nummer, 0);
        QVERIFY(!m.FullScreen);
    }

    // While the file list shows, a key hands it the focus, except in an edit field, where
    // typing goes on as usual.
    void keysWithTheFileListShown_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("listTakesFocus");
        QTest::newRow("seconds field keeps its digits") << "Edit" << "12" << false;
        QTest::newRow("step field keeps its digits") << "pixelEdit" << "30" << false;
        QTest::newRow("a button hands over") << "realiserKnap" << "" << true;
        QTest::newRow("the slider hands over") << "ZoomBar" << "" << true;
        QTest::newRow("the view hands over") << "Box" << "" << true;
    }
    void keysWithTheFileListShown()
    {
        QFETCH(QString, focus);
        QFETCH(QString, typed);
        QFETCH(bool, listTakesFocus);
        WindowFixture fx;
        writeSettings(fx, true, true);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx, {dir});
        auto *target = m.findChild<QWidget *>(focus);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        if (auto *edit = qobject_cast<QLineEdit *>(target)) {
            edit->clear();
            for (QChar c : typed)
                typeChar(m, c.toLatin1());
            QCOMPARE(edit->text(), typed);
            QVERIFY(edit->hasFocus());
        } else {
            pressKey(m, Qt::Key_Home);
            QCOMPARE(m.filListe->hasFocus(), listTakesFocus);
            QVERIFY(QApplication::focusWidget() != target);
        }
        QCOMPARE(m.Nummer, 0);
    }

    // The commands' shortcuts, pressed as keys wherever the focus is, even in edit fields.
    void shortcutsAsKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("effect");
        QTest::newRow("Ctrl+F in the view") << "Box" << int(Qt::Key_F) << "full screen";
        QTest::newRow("Ctrl+F in the list") << "filListe" << int(Qt::Key_F) << "full screen";
        QTest::newRow("Ctrl+M in the view") << "Box" << int(Qt::Key_M) << "open dialog";
        QTest::newRow("Ctrl+M in the seconds field") << "Edit" << int(Qt::Key_M) << "open dialog";
        QTest::newRow("Ctrl+C in the step field centres") << "pixelEdit" << int(Qt::Key_C) << "centred";
        QTest::newRow("Ctrl+C in the seconds field centres") << "Edit" << int(Qt::Key_C) << "centred";
        QTest::newRow("Ctrl+B in the list") << "filListe" << int(Qt::Key_B) << "keep-size off";
        QTest::newRow("Ctrl+T on a button") << "realiserKnap" << int(Qt::Key_T) << "fill on";
        QTest::newRow("Ctrl+D starts the slideshow") << "Box" << int(Qt::Key_D) << "slideshow";
    }
    void shortcutsAsKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QString, effect);
        WindowFixture fx;
        writeSettings(fx, true, true);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx, {dir});
        m.Box->setPictureLeft(57);
        auto *target = m.findChild<QWidget *>(focus);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        const QString fieldText = qobject_cast<QLineEdit *>(target) ? qobject_cast<QLineEdit *>(target)->text() : QString();
        pressKey(m, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(m.FullScreen, effect == "full screen");
        QCOMPARE(fx.dialogs.boxes, effect == "open dialog" ? QStringList{"open: " + dir} : QStringList{});
        if (effect == "centred")
            QCOMPARE(m.Image->x(), Layout::centred(m.Box->outerSize().width(), m.Image->width()));
        else if (effect == "open dialog" || effect == "slideshow")
            QCOMPARE(m.Image->x(), 57);
        QCOMPARE(m.KeepSize, effect != "keep-size off" && effect != "fill on");
        QCOMPARE(m.Udfyld, effect == "fill on");
        QCOMPARE(m.slideshowRuns(), effect == "slideshow");
        if (auto *edit = qobject_cast<QLineEdit *>(target))
            QCOMPARE(edit->text(), fieldText); // the key went to the command, not the field
        if (m.FullScreen)
            pressKey(m, Qt::Key_Escape);
        QVERIFY(!m.FullScreen);
    }

    // "+" typed in the step field zooms and lands in the field; a field of digits alone is left
    // as the user has it (cursor and undo kept), other text is cleaned first.
    void plusInTheStepField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("undo");
        QTest::newRow("digits only: untouched") << "20" << 1 << "2+0" << true;
        QTest::newRow("letters: cleaned, cursor at the end") << "2x0" << 1 << "20+" << true;
        QTest::newRow("no digits: the fallback") << "xy" << 2 << "10+" << true;
    }
    void plusInTheStepField()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        WindowFixture fx;
        writeSettings(fx, false, true, false);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx, {dir});
        m.pixelEdit->setFocus();
        QTRY_VERIFY(m.pixelEdit->hasFocus());
        m.pixelEdit->selectAll();
        for (QChar c : text)
            typeChar(m, c.toLatin1());
        m.pixelEdit->setCursorPosition(cursor);
        const int before = m.Procent;
        typeChar(m, '+');
        QCOMPARE(m.Procent, Layout::zoomIn(before));
        QTEST(m.pixelEdit->text(), "after");
        QTEST(m.pixelEdit->isUndoAvailable(), "undo");
    }

    // A file or folder dropped anywhere on the window opens its folder; fields take no text.
    void dropsAnywhere_data()
    {
        QTest::addColumn<QString>("on");
        for (const char *name : {"Edit", "pixelEdit", "filListe", "Box", "Image", "designBox", "ZoomBar",
                                 "openKnap", "Button1", "CheckBox", "opLabel", "Button3"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void dropsAnywhere()
    {
        QFETCH(QString, on);
        WindowFixture fx;
        writeSettings(fx, true, true);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx);
        auto *target = m.findChild<QWidget *>(on);
        QVERIFY(target && target->isVisible());
        const QString text = m.Edit->text() + "|" + m.pixelEdit->text();
        QVERIFY(dropFiles(target, {dir}));
        QCOMPARE(m.Dir, dir);
        QCOMPARE(m.Antal, 4);
        QVERIFY(dropFiles(target, {dir + "/c.png"}));
        QCOMPARE(m.Dir, dir + "/");
        QCOMPARE(m.Edit->text() + "|" + m.pixelEdit->text(), text);
        QCOMPARE(m.Nummer, -1);
    }

    // The first picture is laid out for the size the window comes up at, not the designed one.
    void firstPictureLaidOutForTheFinalSize_data()
    {
        QTest::addColumn<bool>("keepSize");
        QTest::addColumn<bool>("controlPanel");
        QTest::newRow("keep size, control panel") << true << true;
        QTest::newRow("keep size, no panels") << true << false;
        QTest::newRow("fitted, control panel") << false << true;
    }
    void firstPictureLaidOutForTheFinalSize()
    {
        QFETCH(bool, keepSize);
        QFETCH(bool, controlPanel);
        WindowFixture fx;
        writeSettings(fx, false, controlPanel, keepSize, {900, 650});
        const QString dir = makePictures(fx, {"a.png"}, {200, 150});
        Tmainform &m = fx.start({dir});
        QCOMPARE(m.frameGeometry().size(), QSize(900, 650));
        const QSize outer = m.Box->outerSize();
        const Layout::Placement p = keepSize ? Layout::keepSize(outer.width(), outer.height(), 200, 150)
                                             : Layout::proportional(outer.width(), outer.height(), 200, 150);
        QCOMPARE(m.Image->size(), QSize(p.width, p.height));
        QCOMPARE(m.Image->pos(), QPoint(Layout::centred(outer.width(), p.width), Layout::centred(outer.height(), p.height)));
        QCOMPARE(QSize(m.w, m.h), QSize(200, 150));
    }

    // A window manager may size the window itself as it maps it (maximized, tiled), before the
    // window is first painted. The picture painted first has the detail for the size the window
    // gets, and stays: no sharper copy replaces it a moment later. Once a maximized window has
    // stored its size, the next start decodes the picture once; a smaller stored size costs a
    // second decode, of which only the result is shown.
    void firstPicturePaintedOnceForTheSizeTheWindowGets_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("storedMaximized");
        QTest::addColumn<bool>("keepSize");
        QTest::addColumn<int>("decodes");
        QTest::newRow("maximized again") << true << true << false << 1;
        QTest::newRow("maximized, smaller stored size") << true << false << false << 2;
        QTest::newRow("placed at the stored size") << false << false << false << 1;
        QTest::newRow("maximized, keep size") << true << false << true << 1;
    }
    void firstPicturePaintedOnceForTheSizeTheWindowGets()
    {
        QFETCH(bool, maximized);
        QFETCH(bool, storedMaximized);
        QFETCH(bool, keepSize);
        WindowFixture fx;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize stored = storedMaximized ? screen.size() : QSize(660, 540);
        writeSettings(fx, false, false, keepSize, stored);
        // Fitted in the smaller stored window a quarter of its size would do, fitted in a window
        // maximized on the 800 x 800 test screen it would not.
        const QString dir = fx.home.filePath("photo");
        QDir().mkpath(dir);
        const QString photo = dir + "/photo.jpg";
        savePicture(photo, {3000, 2250});
        QStringList decoded;
        std::mutex decodedLock;
        setDecodeHookForTesting([&](const QString &path) {
            const std::lock_guard lock(decodedLock);
            decoded.append(path);
        });
        auto decodesOf = [&](const QString &path) {
            const std::lock_guard lock(decodedLock);
            return int(decoded.count(path));
        };
        // The test platform's own window manager only adds a frame around the size asked for.
        const std::unique_ptr<QObject> windowManager = maximized ? windowManagerGives(screen) : nullptr;
        PaintedPictures painted;
        qApp->installEventFilter(&painted);

        Tmainform &m = fx.create({dir});
        // The decode begun while the window was built has found its file by the time the window
        // is shown (a worker kept from running longer than that decodes the file twice).
        QTRY_VERIFY(decodesOf(photo) == 1);
        fx.show();
        QTRY_VERIFY(m.prefetcher->idle() && m.Image->isVisible());
        letIdle();
        setDecodeHookForTesting({});
        QCOMPARE(m.frameGeometry().size(), maximized ? screen.size() : stored);
        QStringList seen;
        for (const QSize size : painted.sizes)
            seen << QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
        QVERIFY2(painted.sizes == QList<QSize>{m.Image->picture().size()}, qPrintable("painted: " + seen.join(", ")));
        QVERIFY2(m.Image->picture().width() >= m.Image->width() && m.Image->picture().height() >= m.Image->height(),
                 "the picture is shown larger than it was decoded");
        QTEST(decodesOf(photo), "decodes");
    }

    // Before the first picture, the reference size is the picture control's size while starting:
    // as designed, or as the keep-size command that the settings tick has laid it out.
    void referenceSizeBeforeAnyPicture_data()
    {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<bool>("keepSize");
        QTest::addColumn<QSize>("reference");
        QTest::newRow("stored keep-size off: the designed control") << false << false << QSize(160, 60);
        QTest::newRow("stored keep-size on: laid out empty") << false << true << QSize(0, 0);
        QTest::newRow("first run ticks keep-size") << true << true << QSize(0, 0);
    }
    void referenceSizeBeforeAnyPicture()
    {
        QFETCH(bool, firstRun);
        QFETCH(bool, keepSize);
        WindowFixture fx;
        if (!firstRun)
            writeSettings(fx, false, true, keepSize);
        Tmainform &m = fx.start();
        QTEST(QSize(m.w, m.h), "reference");
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 167 Højde: 60"));
    }

    // The popup menu opens on a right click in the view and on the picture; its last item
    // closes the window as its close button does, writing both files.
    void popupMenu_data()
    {
        QTest::addColumn<QString>("on");
        QTest::newRow("on the picture") << "Image";
        QTest::newRow("in the view beside the picture") << "Box";
    }
    void popupMenu()
    {
        QFETCH(QString, on);
        WindowFixture fx;
        writeSettings(fx, false, false);
        const QString dir = makePictures(fx);
        Tmainform &m = startActive(fx, {dir});
        QWidget *target = on == "Image" ? static_cast<QWidget *>(m.Image) : m.Box->viewport();
        const QPoint at = on == "Image" ? m.Image->rect().center()
                                        : m.Box->viewport()->rect().bottomRight() - QPoint(5, 5);
        QCOMPARE(target->childAt(at), nullptr);
        clickOn(target, at, Qt::RightButton);
        QTRY_VERIFY(m.PopupMenu->isVisible());
        QFile::remove(fx.settingsDir() + "/egenskaber.txt");
        const QRect item = m.PopupMenu->actionGeometry(m.LukProgram1);
        QTest::mouseClick(m.PopupMenu->windowHandle(), Qt::LeftButton, {}, item.center());
        QTRY_VERIFY(!m.isVisible());
        QCOMPARE(saved(fx).size(), 11);
        QCOMPARE(saved(fx).at(7), dir);
        QCOMPARE(saved(fx, "reopendir.txt").first(), QStringLiteral("10"));
    }

    // The first showing is done before the window comes into view: the stored folder is open
    // and its picture shown, and a message that start-up raises is answered while the window is
    // not yet on screen. The picture is still being decoded when the window is to be shown, as a
    // photo may be, and done a moment later.
    void firstShowingDoneBeforeTheWindow_data()
    {
        QTest::addColumn<QString>("stored"); // the picture stored as the last one shown
        QTest::addColumn<QString>("box");
        QTest::newRow("a picture") << "photo.png" << "";
        QTest::newRow("a damaged picture") << "bad.tif" << "error: ";
        QTest::newRow("a folder that is gone") << "" << "information: Mappen blev ikke fundet!";
    }
    void firstShowingDoneBeforeTheWindow()
    {
        QFETCH(QString, stored);
        QFETCH(QString, box);
        WindowFixture fx;
        const QString dir = fx.home.filePath("pics");
        QDir().mkpath(dir);
        if (stored == "photo.png")
            savePicture(dir + "/photo.png", {400, 300});
        if (stored == "bad.tif") {
            writeBytes(dir + "/bad.tif", "not a picture at all");
            try {
                loadPicture(dir + "/bad.tif");
                QFAIL("the damaged picture loaded");
            } catch (const PictureError &e) {
                box += errorBoxText(e.message()); // the loader's own words
            }
        }
        fx.writeSettings({"Windows", "5", "800", "600", "0", "0", "0", stored.isEmpty() ? fx.home.filePath("gone") : dir,
                          "0", "0", "0"});
        std::atomic<bool> showing = false;
        setDecodeHookForTesting([&showing](const QString &) {
            while (!showing)
                QThread::msleep(1);
            QThread::msleep(200);
        });
        const auto unhook = qScopeGuard([] { setDecodeHookForTesting({}); });
        // What the window holds at the moment it comes into view.
        bool pictureWhenShown = false;
        QStringList boxesWhenShown;
        Tmainform &m = fx.create();
        auto *watch = new EventWatch(&m, QEvent::Show, [&] {
            pictureWhenShown = m.Image->hasPicture();
            boxesWhenShown = fx.dialogs.boxes;
        });
        showing = true;
        fx.show();
        delete watch;
        QCOMPARE(fx.dialogs.boxes, box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(boxesWhenShown, fx.dialogs.boxes);
        QCOMPARE(fx.dialogs.ownerVisible, QList<bool>(fx.dialogs.boxes.size(), false));
        QCOMPARE(pictureWhenShown, stored == "photo.png");
    }

    // Ctrl+C centres a zoomed picture in the part of the view that shows, however it was scrolled.
    void centreAfterAScrolledZoom()
    {
        WindowFixture fx;
        writeSettings(fx, false, true, false);
        const QString dir = makePictures(fx, {"a.png"}, {400, 300});
        Tmainform &m = startActive(fx, {dir});
        m.Box->setFocus();
        for (int i = 0; i < 8; ++i)
            typeChar(m, '+');
        QVERIFY(m.Image->width() > m.Box->width());
        m.Box->horizontalScrollBar()->setValue(m.Box->horizontalScrollBar()->maximum());
        m.Box->verticalScrollBar()->setValue(m.Box->verticalScrollBar()->maximum());
        pressKey(m, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(m.Image->mapTo(m.Box->viewport(), QPoint(0, 0)), QPoint(0, 0));
    }

    // The panel buttons stand at their designed places while their captions fit, and share the
    // panel without overlapping when a larger font makes them wider.
    void panelButtonsAtTheirPlaces_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("designed");
        QTest::newRow("small font") << 9 << true;
        QTest::newRow("larger font") << 14 << false;
    }
    void panelButtonsAtTheirPlaces()
    {
        QFETCH(int, pixelSize);
        QFETCH(bool, designed);
        WindowFixture fx;
        writeSettings(fx, false, true);
        Tmainform &m = fx.start();
        QFont f = m.font();
        f.setPixelSize(pixelSize);
        m.setFont(f);
        QTest::qWait(1);
        const QRect b2 = m.Button2->geometry(), b3 = m.Button3->geometry();
        QCOMPARE(b2 == QRect(13, 3, 75, 25) && b3 == QRect(94, 3, 75, 25), designed);
        QVERIFY(b2.right() < b3.left());
        QVERIFY(b2.left() >= 0 && b3.right() < m.Panel6->width());
        for (QPushButton *b : {m.Button2, m.Button3})
            QVERIFY(b->width() > b->fontMetrics().horizontalAdvance(b->text()));
    }

    // Qt's own words are Danish like the rest of the window.
    void qtSpeaksDanish()
    {
        QVERIFY2(installQtTranslations(), "Qt's Danish translations are not installed");
        QLineEdit edit;
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                texts.append(a->text());
        QVERIFY(!texts.isEmpty());
        for (const QString &text : texts)
            for (const char *english : {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"})
                QVERIFY2(!text.startsWith(QLatin1String(english)), qPrintable(texts.join(", ")));
        QVERIFY(QCoreApplication::translate("QFileDialog", "Look in:") != QLatin1String("Look in:"));
        QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel"));
    }
};

QTEST_MAIN(TestInput)
#include "tst_input.moc"
