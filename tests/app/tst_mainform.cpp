/*
 * Drives the main window in-process and checks its public fields, its widgets, the dialogs the
 * fixture recorded and the files left in the settings folder. A test builds a WindowFixture,
 * writes settings or makes folders where it needs them, and only then starts the window, because
 * the settings are applied at start. Tests about stored values close the window and read the files
 * back, and those about a restart also call fx.stop() before starting again on the same fixture.
 * The style belongs to the application and outlives a window, so several tests put "Windows" back
 * when they are done. The static helpers choose a style as a person would, measure captions and
 * flatten menus into comparable lists.
 */
#include "MenuFiler/menufiler.h"
#include "app/mainform.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/commands.h"
#include "platform/linelist.h"
#include "styles/stylemanager.h"
#include "view/picturewidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <climits>
#include <QToolButton>
#include <QAbstractItemView>
#include <QScopeGuard>
#include <QWindow>

class TestMainform : public QObject {
    Q_OBJECT

    // Chooses the entry of that name in the style list with the mouse, or with the keys.
    static bool chooseStyle(Tmainform &m, const QString &name, bool byKeys)
    {
        // The popup's list shows the box's own entries, so a row found in the box is also the row
        // to aim for in the list. True means that the list opened and closed again; whether the
        // style changed is for the caller to check.
        QAbstractItemView *list = m.designBox->view();
        const int row = m.designBox->findText(name);
        // findText gives -1 for a name that is not an entry. It matches case too, so "jet" would
        // not find "Jet".
        if (row < 0)
            return false;
        if (byKeys) {
            // The bound of 40 ends the loop when Tab never reaches the box; the wait for the list
            // below then decides whether the attempt failed.
            for (int i = 0; i < 40 && QApplication::focusWidget() != m.designBox; ++i)
                pressKey(m, Qt::Key_Tab);
            // Alt+Down opens the list, whereas Down alone would step to the next entry with the
            // list still closed.
            pressKey(m, Qt::Key_Down, Qt::AltModifier);
        } else {
            clickOn(m.designBox);
        }
        if (!QTest::qWaitFor([list] { return list->isVisible(); }, 2000))
            return false;
        // The open list is a top-level window of its own, so the events below go to its window and
        // not to the main window. It is fetched after the wait because a widget that was never
        // shown may have no window handle yet.
        QWindow *popup = list->window()->windowHandle();
        if (byKeys) {
            // Steps one row at a time towards the target and looks again after each key. From row
            // 0 to row 5 that is five times Down; with nothing current the row is -1, so the first
            // key is Down as well. Twelve steps are ample for the six entries, and no key is sent
            // when the row is already current.
            for (int i = 0; i < 12 && list->currentIndex().row() != row; ++i)
                QTest::keyClick(popup, list->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
            QTest::keyClick(popup, Qt::Key_Return);
        } else {
            // A release right after the list opened would be taken for the end of the click that
            // opened it.
            QTest::qWait(QApplication::doubleClickInterval() + 50);
            // visualRect is in viewport coordinates while the click is given in those of the popup
            // window, hence the mapping through viewport and window.
            const QPoint at = list->viewport()->mapTo(list->window(), list->visualRect(list->model()->index(row, 0)).center());
            QTest::mouseClick(popup, Qt::LeftButton, {}, at);
        }
        return QTest::qWaitFor([list] { return !list->isVisible(); }, 2000);
    }

    // By how many pixels a control's caption is wider or taller than the room its style leaves
    // for it inside frame and padding; INT_MIN for a control without a caption.
    static int captionOverflow(QWidget *w)
    {
        // A result of 0 or less means that the caption fits. The kinds of control are tried in
        // turn, and the first match decides how the room is found.
        const QFontMetrics fm = w->fontMetrics();
        const QStyle *style = w->style();
        // The worse of the two directions counts. A text 50 wide and 15 high in a room of 45 by 17
        // gives qMax(5, -2), so 5 pixels are missing. The height is that of one line of the font
        // even for an empty text, so an empty caption still yields a number and not INT_MIN.
        auto overflow = [&](const QRect &room, const QString &text) {
            return qMax(fm.horizontalAdvance(text) - room.width(), fm.height() - room.height());
        };
        // A command link lays its caption out itself, in a larger bold font, and asks for room.
        if (qobject_cast<QCommandLinkButton *>(w))
            return qMax(w->sizeHint().width() - w->width(), w->heightForWidth(w->width()) - w->height());
        // A command link is a QPushButton too, so the check above has to come first or this branch
        // would measure it with the ordinary font and contents.
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            return overflow(style->subElementRect(QStyle::SE_PushButtonContents, &option, b), b->text());
        }
        if (auto *c = qobject_cast<QCheckBox *>(w)) {
            QStyleOptionButton option;
            option.initFrom(c);
            option.text = c->text();
            return overflow(style->subElementRect(QStyle::SE_CheckBoxContents, &option, c), c->text());
        }
        if (auto *l = qobject_cast<QLabel *>(w))
            return overflow(l->contentsRect(), l->text());
        // Any entry may become the one shown, so the longest decides. The room is the edit field
        // alone, without the arrow, and a box without entries keeps INT_MIN.
        if (auto *box = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = box->isEditable();
            const QRect room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
            int most = INT_MIN;
            for (int i = 0; i < box->count(); ++i)
                most = qMax(most, overflow(room, box->itemText(i)));
            return most;
        }
        // Sliders, edit fields and other controls end here. The caller tells them apart from
        // measured ones by this value, so it must stay distinct from a real result.
        return INT_MIN;
    }

    // Separators come out as "-", so that one comparison covers the texts, their order and their
    // grouping.
    static QStringList menuTexts(QMenu *menu)
    {
        QStringList out;
        for (QAction *a : menu->actions())
            out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    // The settings file as lines, in this order: style, seconds, outer width, outer height,
    // keep-size flag, left panel shown, right panel shown, folder, picture number, outer left and
    // outer top. The lists given to writeSettings follow the same order.
    QStringList savedSettings(WindowFixture &fx)
    {
        return LineList::read(fx.settingsDir() + "/egenskaber.txt");
    }

private slots:
    // Glyphs and the window icon are read only when first drawn; drawn, each shows its shape.
    void glyphsDrawWhenAsked()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        // A copy of the list, so the icons appended below do not end up in the window's own.
        QList<QIcon> icons = m.ImageList;
        // The speed buttons are numbered from 1 to 9; index 0 is not used here.
        for (int n = 1; n <= 9; ++n)
            icons.append(m.SpeedButton[n]->icon());
        icons.append(m.windowIcon());
        for (const QIcon &icon : icons) {
            QVERIFY(!icon.isNull());
            const QImage drawn = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
            // Besides checking the size, this keeps the pixel reads below inside the image.
            QCOMPARE(drawn.size(), QSize(16, 16));
            int opaque = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    opaque += qAlpha(drawn.pixel(x, y)) > 0;
            // A picture that is transparent throughout would pass the checks for null and size, so
            // at least one pixel must have some alpha.
            QVERIFY(opaque > 0);
        }
    }

    // No settings are written first, so these are the built-in defaults. A missing settings file
    // is no error, unlike the empty one in settingsValues, which is reported.
    void firstRun()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        QCOMPARE(m.windowTitle(), QStringLiteral("Vismora"));
        QVERIFY(!m.leftPanel->isHidden());
        QVERIFY(m.rightPanel->isHidden());
        QVERIFY(m.KeepSize);
        QVERIFY(m.CheckBox->isChecked());
        QCOMPARE(m.frameGeometry(), QRect(0, 0, 800, 600));
        QCOMPARE(m.Procent, 100);
        QCOMPARE(m.flytPix, 10);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 100%"));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 167 Højde: 60"));
        QCOMPARE(m.Edit->text(), QStringLiteral("5"));
        QCOMPARE(m.pixelEdit->text(), QStringLiteral("10"));
        QVERIFY(!m.opstart);
        QVERIFY(fx.dialogs.errors.isEmpty());
        // The settings folder is there right after the start, before anything has been saved into
        // it.
        QVERIFY(QFileInfo(fx.home.filePath("config/Vismora/Indstillinger")).isDir());
        // The style list shows the default name while the native look stays.
        QCOMPARE(m.designBox->count(), 6);
        QCOMPARE(m.designBox->itemText(0), QStringLiteral("Windows"));
        QCOMPARE(m.designBox->currentText(), QStringLiteral("Charcoal Dark Slate"));
        // The stored name and the applied style differ on purpose here: the name is Charcoal Dark
        // Slate while the application still runs with Windows.
        QCOMPARE(m.designName, QStringLiteral("Charcoal Dark Slate"));
        QCOMPARE(currentStyleName(), QStringLiteral("Windows"));
        QVERIFY(m.acceptDrops());
    }

    // Under every style the buttons' captions fit inside them, whatever padding the style gives.
    void buttonCaptionsFit_data()
    {
        QTest::addColumn<QString>("style");
        for (const QString &name : styleNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void buttonCaptionsFit()
    {
        QFETCH(QString, style);
        WindowFixture fx;
        // The style goes in as the first settings line and is therefore applied by the start
        // itself. Both panel flags are 1, since the buttons have to be on screen to be measured.
        fx.writeSettings({style, "5", "1000", "700", "0", "1", "1", "", "0", "0", "0"});
        Tmainform &m = fx.start();
        QCOMPARE(currentStyleName(), style);
        for (QPushButton *button : {m.FullKnap, m.Button2, m.Button3}) {
            // A hidden button might not have its final size yet, which would make the measurement
            // below meaningless.
            QVERIFY(button->isVisible());
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // Only the width is compared here; captionsFitUnderEveryStyle also checks the height
            // and the other controls.
            QVERIFY2(contents.width() >= button->fontMetrics().horizontalAdvance(button->text()),
                     qPrintable(button->objectName()));
        }
    }

    void controlsAndMenu()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        QCOMPARE(menuTexts(m.PopupMenu),
                 (QStringList{"Fuldskærm", "Bevar billedstørrelse", "Tilpas billedstørrelse", "-",
                              "Vælg mappe", "Seneste mapper", "Indsæt i seneste mapper", "-",
                              "Start diasshow", "-", "Næste", "Forrige", "Centrer", "-", "Vis filliste",
                              "Vis kontrolpanel", "-", "Luk Program"}));
        QCOMPARE(m.PopupMenu->actions().at(0)->shortcut(), QKeySequence("Ctrl+F"));
        // This is the submenu before its aboutToShow signal was ever sent. recentFolders shows
        // that the signal turns it into "Ingen mapper" when no folder is stored.
        QCOMPARE(menuTexts(m.MReopendir), (QStringList{"Mapper", "-"}));
        // Other tests look up widgets by object name, so renaming one breaks them as well as this
        // check.
        for (const char *name : {"leftPanel", "Box", "rightPanel", "openKnap", "filListe", "Button1", "Edit",
                                 "UpDown", "CheckBox", "CheckBox1", "FullKnap", "Image", "zoomLabel", "ZoomBar",
                                 "realiserKnap", "centrerKnap", "flytPanel", "SpeedButton1", "SpeedButton9",
                                 "pixelEdit", "UpDown1", "opLabel", "nuLabel", "Button2", "Button3", "designBox"})
            QVERIFY2(m.findChild<QWidget *>(QLatin1String(name)), name);
        QCOMPARE(m.openKnap->text(), QStringLiteral("Vælg mappe"));
        QCOMPARE(m.Button1->text(), QStringLiteral("Start diasshow"));
        QCOMPARE(m.centrerKnap->text(), QStringLiteral("Centrer"));
        QCOMPARE(m.ZoomBar->minimum(), 1);
        QCOMPARE(m.ZoomBar->maximum(), 20);
        QCOMPARE(m.ZoomBar->value(), 4);
        QCOMPARE(m.leftPanel->width(), 249);
    }

    // A command that its update handler disables ignores its shortcut, and the key goes no
    // further: the focused edit field does not take Ctrl+C as its own copy either. (Where the
    // other keys go is driven through the window in tst_input.)
    void disabledCommandIgnoresItsShortcut_data()
    {
        QTest::addColumn<int>("pictures");
        QTest::addColumn<bool>("slideshow"); // started first
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        // Ctrl+D, which starts the slideshow, is disabled while there is only one picture, and
        // Ctrl+C, which centres, is disabled while the slideshow runs. Each is tried with the
        // focus in two different places.
        QTest::newRow("Ctrl+D with one picture, in the list") << 1 << false << "filListe" << int(Qt::Key_D);
        QTest::newRow("Ctrl+D with one picture, in the seconds field") << 1 << false << "Edit" << int(Qt::Key_D);
        QTest::newRow("Ctrl+C in the step field during the slideshow") << 2 << true << "pixelEdit" << int(Qt::Key_C);
        QTest::newRow("Ctrl+C in the seconds field during the slideshow") << 2 << true << "Edit" << int(Qt::Key_C);
    }
    void disabledCommandIgnoresItsShortcut()
    {
        QFETCH(int, pictures);
        QFETCH(bool, slideshow);
        QFETCH(QString, focus);
        QFETCH(int, key);
        WindowFixture fx;
        // Sixty seconds per picture keep the slideshow from moving on while the test runs, so the
        // picture's place can change only through the key.
        fx.writeSettings({"Windows", "60", "800", "600", "1", "1", "1", "", "0", "0", "0"});
        // mid(0, 1) leaves just a.png, mid(0, 2) both files.
        const QString dir = fx.makeFolder("pics", QStringList{"a.png", "b.png"}.mid(0, pictures));
        Tmainform &m = fx.startActive({dir});
        QVERIFY(perform(m, "click SpeedButton3")); // off centre, so that a centring would show
        const QPoint place = m.Image->pos();
        if (slideshow) {
            QVERIFY(perform(m, "Ctrl+D"));
            QVERIFY(m.slideshowRuns());
        }
        auto *target = m.findChild<QWidget *>(focus);
        QVERIFY(perform(m, "click " + focus));
        QTRY_VERIFY(target->hasFocus());
        auto *edit = qobject_cast<QLineEdit *>(target);
        if (edit) {
            // Without a selection the field would have nothing to copy, and the clipboard check
            // below would pass even if the field had taken the key.
            QVERIFY(perform(m, "Ctrl+A"));
            QCOMPARE(edit->selectedText(), edit->text());
        }
        const QString text = edit ? edit->text() : QString();
        // Set last before the key, so that any copy made by the key shows as a changed text.
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        pressKey(m, Qt::Key(key), Qt::ControlModifier);
        // For Ctrl+D this proves that no slideshow started, for Ctrl+C that it still runs; the
        // unchanged place then proves that nothing was centred.
        QCOMPARE(m.slideshowRuns(), slideshow);
        QCOMPARE(m.Image->pos(), place);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
        if (edit)
            QCOMPARE(edit->text(), text);
        QCOMPARE(fx.dialogs.boxes, QStringList{});
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("nummer");
        QTest::newRow("folder") << "pics" << "pics" << 0;
        // The folder holds no zz.jpg. Its folder opens all the same, at the first picture, and Dir
        // keeps the slash that stood before the file name.
        QTest::newRow("file in folder") << "pics/zz.jpg" << "pics/" << 0;
        // Dir falls back to the stored folder, but that folder is not opened.
        QTest::newRow("missing folder") << "nowhere" << "stored" << 0;
    }
    void commandLine()
    {
        QFETCH(QString, argument);
        QFETCH(QString, dir);
        QFETCH(int, nummer);
        WindowFixture fx;
        fx.makeFolder("pics", {"a.png", "b.png"});
        fx.makeFolder("stored", {"c.png", "d.png"});
        // The stored picture number is 1, so Nummer 0 in the first two rows shows that the stored
        // number is not applied to a folder given as argument.
        fx.writeSettings({"Windows", "5", "700", "560", "1", "1", "0", fx.home.filePath("stored"), "1", "30", "40"});
        Tmainform &m = fx.start({fx.home.filePath(argument)});
        QCOMPARE(m.Dir, fx.home.filePath(dir));
        if (dir != "stored") {
            QCOMPARE(m.Nummer, nummer);
            QVERIFY(m.Image->hasPicture());
        } else {
            QCOMPARE(m.pictures->count(), 0); // neither the argument nor the stored folder opened
            QVERIFY(fx.dialogs.informations.isEmpty());
        }
        QCOMPARE(m.frameGeometry(), QRect(30, 40, 700, 560)); // bounds applied in every case
    }

    void settingsRoundTrip()
    {
        WindowFixture fx;
        // The snowman lies outside Latin-1, so the name survives the round trip only in an
        // encoding that covers all of Unicode.
        const QString dir = fx.makeFolder(QString::fromUtf8("ferie ø ☃"), {"a.png", "b.png", "c.png"});
        QRect outer;
        {
            Tmainform &m = fx.start({dir});
            m.ShowPicture(2);
            m.Edit->setText("12");
            m.rightPanel->show();
            m.leftPanel->hide();
            // Keep-size is on after a first start, so running the action once turns it off, which
            // is the first "0" after the width and height below.
            m.AkeepSize->run();
            m.setGeometry(20, 30, 700, 580);
            // setGeometry places the inside of the window while the settings hold the outer frame,
            // so the expected numbers are taken from the frame and not from the call above.
            outer = m.frameGeometry();
            QVERIFY(chooseStyle(m, "Jet", false));
            // Closing is what writes the settings.
            QVERIFY(m.close());
            fx.stop();
        }
        QCOMPARE(savedSettings(fx), (QStringList{"Jet", "12", QString::number(outer.width()),
                                                 QString::number(outer.height()), "0", "0", "1", dir, "2",
                                                 QString::number(outer.x()), QString::number(outer.y())}));
        // Started without an argument this time, so folder and picture can only come from the
        // settings.
        Tmainform &m = fx.start();
        QCOMPARE(currentStyleName(), QStringLiteral("Jet"));
        QCOMPARE(m.designBox->currentText(), QStringLiteral("Jet"));
        QCOMPARE(m.Edit->text(), QStringLiteral("12"));
        QVERIFY(!m.KeepSize);
        QVERIFY(!m.CheckBox->isChecked());
        QVERIFY(m.leftPanel->isHidden());
        QVERIFY(!m.rightPanel->isHidden());
        QCOMPARE(m.Mkontrolpanel->text(), QStringLiteral("Skjul kontrolpanel"));
        QCOMPARE(m.Dir, dir);
        QCOMPARE(m.Nummer, 2);
        QCOMPARE(m.frameGeometry(), outer);
        QVERIFY(fx.dialogs.errors.isEmpty());
        // The next tests would otherwise inherit Jet, since the application's style outlives the
        // window.
        switchStyle("Windows");
    }

    // A folder from an old Latin-1 disk (byte E6, no UTF-8): stored in the settings and the
    // recent folders at closing with its byte, and found again at the next start.
    void folderThatIsNoUtf8SurvivesRestart()
    {
        WindowFixture fx;
        const QString dir = renameToBytes(fx.makeFolder("ferie", {"a.png", "b.png"}), "ferie\xE6");
        // Built from raw bytes, independently of the QString name, so that it can be compared with
        // what the files really contain.
        const QByteArray dirBytes = QFile::encodeName(fx.home.path()) + "/ferie\xE6";
        {
            Tmainform &m = fx.start({dir});
            QCOMPARE(m.Dir, dir);
            QCOMPARE(m.pictures->count(), 2);
            QCOMPARE(m.windowTitle(), "Vismora: " + dir);
            m.leftPanel->hide();
            pressKey(m, Qt::Key_End);
            // End goes to the last picture; with two files that is number 1, counted from 0.
            QCOMPARE(m.Nummer, 1);
            m.MInsertInMappe->trigger();
            QVERIFY(m.close());
            fx.stop();
        }
        // Reads the files undecoded, so that no conversion can hide a lost byte. A file that
        // cannot be opened gives an empty array, and the contains checks then fail.
        auto bytesOf = [&](const char *file) {
            QFile f(fx.settingsDir() + QLatin1Char('/') + QLatin1String(file));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // The folder line is followed directly by the picture number, and lines end in CR LF.
        QVERIFY(bytesOf("egenskaber.txt").contains("\r\n" + dirBytes + "\r\n1\r\n"));
        // A recent folder takes two lines, first its name as shown in the menu and then its full
        // path.
        QVERIFY(bytesOf("reopendir.txt").contains("\r\nferie\xE6\r\n" + dirBytes + "\r\n"));

        Tmainform &m = fx.start();
        QCOMPARE(m.Dir, dir);
        QCOMPARE(m.Nummer, 1);
        QVERIFY(m.Image->hasPicture());
        QCOMPARE(m.windowTitle(), "Vismora: " + dir);
        // The submenu is filled when this signal arrives, so sending it replaces opening the menu
        // on screen.
        emit m.MReopendir->aboutToShow();
        QCOMPARE(menuTexts(m.MReopendir), (QStringList{"Mapper", "-", heldName("ferie\xE6"), "-", "Slet listen"}));
        // Actions 0 and 1 are the heading and a separator, so the first folder is action 2.
        m.MReopendir->actions().at(2)->trigger();
        QCOMPARE(m.Dir, dir);
        // A folder chosen from the recent list starts at its first picture, even though number 1
        // of the same folder was showing.
        QCOMPARE(m.Nummer, 0);
        QCOMPARE(m.pictures->count(), 2);
        QCOMPARE(fx.dialogs.informations, QStringList());
        QCOMPARE(fx.dialogs.errors, QStringList());
    }

    void settingsValues_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<bool>("keepSize");
        QTest::addColumn<QString>("error");
        const QStringList good{"Windows", "5", "800", "600", "1", "1", "0", "", "0", "0", "0"};
        // Replaces one line of a good file, counted from 0: with(1, "99") changes the seconds and
        // leaves the other ten as they are.
        auto with = [&](int i, const QString &v) { QStringList l = good; l[i] = v; return l; };
        // The seconds are held between 1 and 60, so values outside move to the nearer end without
        // an error.
        QTest::newRow("99 seconds shows 60") << with(1, "99") << "60" << true << "";
        QTest::newRow("0 seconds shows 1") << with(1, "0") << "1" << true << "";
        QTest::newRow("flag 2 ticks") << with(4, "2") << "5" << true << "";
        // A flag is not simply true when nonzero. The results agree with keeping only the low
        // byte: 2 stays 2, while 256 leaves 0.
        QTest::newRow("flag 256 does not") << with(4, "256") << "5" << false << "";
        QTest::newRow("bad seconds keep the rest")
            << with(1, "abc") << "5" << true << "'abc' is not a valid integer value.";
        QTest::newRow("bad width") << with(2, "abc") << "5" << true << "'abc' is not a valid integer value.";
        // Ten lines have the indexes 0 to 9, so the last read, at index 10, fails after the
        // earlier values were taken. The empty file already fails at index 0.
        QTest::newRow("ten lines") << good.mid(0, 10) << "5" << true << "List index out of bounds (10)";
        QTest::newRow("empty file") << QStringList{} << "5" << true << "List index out of bounds (0)";
    }
    void settingsValues()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, error);
        WindowFixture fx;
        fx.writeSettings(lines);
        Tmainform &m = fx.start();
        // QTEST compares with the named column of the current row, which is why "seconds" and
        // "keepSize" are not fetched above.
        QTEST(m.Edit->text(), "seconds");
        QTEST(m.CheckBox->isChecked(), "keepSize");
        QCOMPARE(fx.dialogs.errors, error.isEmpty() ? QStringList{} : QStringList{error});
        // Whatever was damaged, the window is usable and the rest of start-up ran.
        QCOMPARE(m.Procent, 100);
        QCOMPARE(m.flytPix, 10);
        QCOMPARE(m.designBox->count(), 6);
        QVERIFY(m.acceptDrops());
        // The size test comes first because the empty row has no lines[2]. The row with the bad
        // width is left out here.
        if (lines.size() > 3 && lines[2] == "800")
            QCOMPARE(m.frameGeometry().size(), QSize(800, 600));
    }

    void storedBoundsRespectMinimumAndMissingFolder()
    {
        WindowFixture fx;
        // 100 by 100 is below the smallest outer size, 637 by 532, and the stored folder does not
        // exist.
        fx.writeSettings({"Windows", "5", "100", "100", "1", "0", "0", fx.home.filePath("gone"), "-1", "0", "0"});
        Tmainform &m = fx.start();
        QCOMPARE(m.frameGeometry().size(), QSize(637, 532));
        QCOMPARE(fx.dialogs.informations, QStringList{"Mappen blev ikke fundet!"});
        // The missing folder is reported, yet its path stays in Dir and does not become empty.
        QCOMPARE(m.Dir, fx.home.filePath("gone"));
        m.resize(10, 10);
        // The minimum holds for later resizing too, not just for the bounds read at start.
        QCOMPARE(m.frameGeometry().size(), QSize(637, 532));
    }

    void unknownStyleIsReportedAndKept()
    {
        WindowFixture fx;
        fx.writeSettings({"Nope", "5", "800", "600", "1", "1", "0", "", "0", "0", "0"});
        Tmainform &m = fx.start();
        QCOMPARE(fx.dialogs.closeErrors, QStringList{"Style 'Nope' not found"});
        QCOMPARE(m.designName, QStringLiteral("Nope"));
        // No entry is selected for an unknown name, so the list does not pretend that another
        // style is stored.
        QCOMPARE(m.designBox->currentIndex(), -1);
        QVERIFY(m.close());
        fx.stop();
        // Closing writes the unknown name back as it was, so a bad name is not silently replaced
        // by a default.
        QCOMPARE(savedSettings(fx).first(), QStringLiteral("Nope"));
    }

    // A style is chosen in the list as a person chooses one: by a click on its entry, or with the
    // keys (Tab to the list, Alt+Down, the arrows, Return). Stored as "jet", "Jet" shows selected:
    // choosing it switches nothing and keeps the stored spelling, another entry switches. Case
    // is ignored for A to Z only: a name that matches a style only when another letter is folded
    // (the Kelvin sign for K) names none, is reported at start, and the style chosen then is
    // switched to.
    void styleChosenInTheList_data()
    {
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("click") << false;
        QTest::newRow("keys") << true;
    }
    void styleChosenInTheList()
    {
        QFETCH(bool, byKeys);
        // Runs on every way out, also when a check fails and returns early. It is declared before
        // the fixtures, so it acts after their windows are gone.
        const auto back = qScopeGuard([] { switchStyle("Windows"); });
        {
            // The inner block ends the first fixture and its window before the second one is made
            // with other settings.
            WindowFixture fx;
            fx.writeSettings({"jet", "5", "800", "600", "1", "0", "1", "", "0", "0", "0"});
            Tmainform &m = fx.startActive();
            QCOMPARE(currentStyleName(), QStringLiteral("Jet"));
            QCOMPARE(m.designBox->currentText(), QStringLiteral("Jet"));
            QVERIFY(chooseStyle(m, "Jet", byKeys));
            // The spelling shows that nothing was taken over: had the choice counted as a change,
            // "Jet" would stand here.
            QCOMPARE(m.designName, QStringLiteral("jet"));
            QVERIFY(chooseStyle(m, "Sky", byKeys));
            QCOMPARE(currentStyleName(), QStringLiteral("Sky"));
            QCOMPARE(m.designName, QStringLiteral("Sky"));
            QVERIFY(chooseStyle(m, "Windows", byKeys));
            QCOMPARE(currentStyleName(), QStringLiteral("Windows"));
            QCOMPARE(m.designName, QStringLiteral("Windows"));
            QVERIFY(fx.dialogs.closeErrors.isEmpty());
        }
        WindowFixture fx;
        // U+212A folds to k under the full Unicode rules, so such a comparison would find "Sky";
        // one limited to A to Z does not.
        const QString kelvin = QString::fromUtf16(u"S\u212Ay");
        fx.writeSettings({kelvin, "5", "800", "600", "1", "0", "1", "", "0", "0", "0"});
        Tmainform &m = fx.startActive();
        QCOMPARE(fx.dialogs.closeErrors, QStringList{"Style '" + kelvin + "' not found"});
        QCOMPARE(currentStyleName(), QStringLiteral("Windows"));
        QCOMPARE(m.designBox->currentIndex(), -1);
        // Nothing is selected at this point, so this also covers a first choice made from an empty
        // box.
        QVERIFY(chooseStyle(m, "Sky", byKeys));
        QCOMPARE(currentStyleName(), QStringLiteral("Sky"));
        QCOMPARE(m.designName, QStringLiteral("Sky"));
    }

    // Under every style, with its own font, padding and frames, each caption fits inside its
    // control, and each control lies inside its parent and so inside its panel.
    void captionsFitUnderEveryStyle_data()
    {
        QTest::addColumn<QString>("style");
        for (const QString &name : styleNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void captionsFitUnderEveryStyle()
    {
        QFETCH(QString, style);
        const auto back = qScopeGuard([] { switchStyle("Windows"); });
        WindowFixture fx;
        // Both panels are shown, at 800 by 600, so that the controls in each of them are laid out
        // and measured.
        fx.writeSettings({style, "5", "800", "600", "1", "1", "1", "", "0", "0", "0"});
        Tmainform &m = fx.start();
        QCOMPARE(currentStyleName(), style);
        QStringList wrong;
        int checked = 0;
        for (QWidget *panel : {static_cast<QWidget *>(m.leftPanel), static_cast<QWidget *>(m.rightPanel)}) {
            for (QWidget *w : panel->findChildren<QWidget *>()) {
                // Hidden controls have no caption to cut, and the direct children of a scroll area
                // are placed by the area itself and may reach beyond it.
                if (!w->isVisibleTo(panel) || w->parentWidget()->inherits("QAbstractScrollArea"))
                    continue;
                const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                               : w->objectName();
                // A widget's geometry is given in its parent's coordinates, where the parent's own
                // rectangle starts at 0,0. A control at x 200 and 60 wide would thus leave a
                // parent 249 wide.
                const QRect g = w->geometry(), room = w->parentWidget()->rect();
                if (!room.contains(g))
                    wrong << QStringLiteral("%1 at %2,%3 %4 x %5 leaves its parent of %6 x %7")
                                 .arg(name)
                                 .arg(g.x())
                                 .arg(g.y())
                                 .arg(g.width())
                                 .arg(g.height())
                                 .arg(room.width())
                                 .arg(room.height());
                const int missing = captionOverflow(w);
                if (missing > 0)
                    wrong << QStringLiteral("%1 cuts %2 px of its caption").arg(name).arg(missing);
                // Adds 1 for each control that was really measured and 0 for those without a
                // caption.
                checked += missing != INT_MIN;
            }
        }
        // Problems are gathered over both panels first, so one failing run names them all.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
        // Guards against passing on nothing: if controls were hidden or no longer recognised, the
        // list of problems would be empty as well.
        QVERIFY2(checked >= 19, qPrintable(QString::number(checked)));
    }

    void closeThatCannotWriteIsAbandoned()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        // A folder standing where the settings file goes makes the write fail for anyone.
        QVERIFY(QDir().mkpath(fx.settingsDir() + "/egenskaber.txt"));
        // close() returning false means that the window refused to close because its settings
        // could not be stored.
        QVERIFY(!m.close());
        QCOMPARE(fx.dialogs.errors.size(), 1);
        QVERIFY(fx.dialogs.errors.first().contains("egenskaber.txt"));
        // The recent folders are written after the settings, so a failure of the first file must
        // leave the second untouched.
        QVERIFY(!QFile::exists(fx.settingsDir() + "/reopendir.txt")); // nothing written after it
        QVERIFY(QDir(fx.settingsDir() + "/egenskaber.txt").removeRecursively());
        // The refused close leaves the window working: once the obstacle is gone, the same window
        // closes and writes both files.
        QVERIFY(m.close());
        QCOMPARE(savedSettings(fx).size(), 11);
        QVERIFY(QFile::exists(fx.settingsDir() + "/reopendir.txt"));
    }

    void closingInFullScreenStoresDefaultSize()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        m.AFullScreen->run();
        QVERIFY(m.close());
        const QStringList saved = savedSettings(fx);
        // The full-screen size is not stored, so the next start does not open a normal window as
        // large as the screen.
        QCOMPARE(saved.at(2), QStringLiteral("800"));
        QCOMPARE(saved.at(3), QStringLiteral("600"));
    }

    void recentFolders()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("Ferie", {"a.png", "b.png"});
        const QString other = fx.makeFolder("Andet", {"c.png"});
        {
            Tmainform &m = fx.start({dir});
            emit m.MReopendir->aboutToShow();
            QCOMPARE(menuTexts(m.MReopendir), (QStringList{"Ingen mapper", "-"}));
            m.MInsertInMappe->trigger();
            m.OpenFolder(other);
            m.MInsertInMappe->trigger();
            emit m.MReopendir->aboutToShow();
            // The two folders are actions 2 and 3, and the command that empties the list comes
            // last, which is what the index accesses below rely on.
            QCOMPARE(menuTexts(m.MReopendir), (QStringList{"Mapper", "-", "Andet", "Ferie", "-", "Slet listen"}));
            QVERIFY(!m.MReopendir->actions().at(2)->icon().isNull());
            m.MReopendir->actions().at(3)->trigger();
            QCOMPARE(m.Dir, dir);
            QCOMPARE(m.Nummer, 0);
            QVERIFY(m.close());
            fx.stop();
        }
        Tmainform &m = fx.start();
        emit m.MReopendir->aboutToShow();
        // The list comes back from its file in the same order, so choosing Ferie before closing
        // did not move it.
        QCOMPARE(menuTexts(m.MReopendir), (QStringList{"Mapper", "-", "Andet", "Ferie", "-", "Slet listen"}));
        // A folder that went away is removed when chosen.
        QVERIFY(QDir(other).removeRecursively());
        m.MReopendir->actions().at(2)->trigger();
        // Choosing the vanished folder leaves the open one in place; only the entry goes, as the
        // next comparison shows.
        QCOMPARE(m.Dir, dir);
        emit m.MReopendir->aboutToShow();
        QCOMPARE(menuTexts(m.MReopendir), (QStringList{"Mapper", "-", "Ferie", "-", "Slet listen"}));
        m.MReopendir->actions().last()->trigger();
        QVERIFY(m.close());
        // Emptying the list does not delete the file: two lines remain, with no folder after them.
        QCOMPARE(LineList::read(fx.settingsDir() + "/reopendir.txt"), (QStringList{"10", "0"}));
    }
};

// The test class is declared in a .cpp, so the moc output has to be included after it; without
// that its meta-object would be undefined at link time.
QTEST_MAIN(TestMainform)
#include "tst_mainform.moc"
