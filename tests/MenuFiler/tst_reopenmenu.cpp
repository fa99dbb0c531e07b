/*
 * Tests a recent-items menu at two levels: TReopenFiler driven directly on a bare QMenu, and the
 * same kind of menu reached by mouse in a running Tmainform. The direct tests insert records, call
 * MakeMenu and compare describe()'s text form of the menu, or trigger entries and look at the
 * clicks, records and dialog boxes that follow. The window tests go through the popup menu to its
 * submenu, and those that need a stored list write it before the window starts. The direct tests
 * share the menu, component and click log that init() builds anew, while the temporary folder
 * lasts for the whole run.
 */
#include "MenuFiler/menufiler.h"
#include "app/mainform.h"
#include "common/fixture.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/linelist.h"
#include "view/viewbox.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

namespace {

// Hues step by 25 degrees, so the last index in use, 13, gives 325 and stays below the limit of
// 360. One more image would still fit at 350; the next would ask for 375, which is no valid hue.
QColor glyphColour(int index)
{
    return QColor::fromHsv(index * 25, 255, 255);
}

// Fourteen glyphs, each a different solid colour, so an entry's glyph tells its image index.
QList<QIcon> imageList()
{
    QList<QIcon> images;
    for (int i = 0; i < 14; ++i) {
        QPixmap p(16, 16);
        p.fill(glyphColour(i));
        images << QIcon(p);
    }
    return images;
}

// Reads the index back from the icon's centre pixel. Gives -1 for no icon and -2 for an icon in
// none of the fourteen colours, so a wrong glyph appears as "#-2" in describe() and is not
// mistaken for a missing one.
int imageIndex(const QIcon &icon)
{
    if (icon.isNull())
        return -1;
    const QColor c = icon.pixmap(16, 16).toImage().pixelColor(8, 8);
    for (int i = 0; i < 14; ++i) {
        // Compared through rgb() because QColor's own comparison also looks at the colour model,
        // and one side is made from HSV while the other is read from a pixel.
        if (glyphColour(i).rgb() == c.rgb())
            return i;
    }
    return -2;
}

// The menu as text: an entry's caption with "#" and its image index when it has a glyph, "-"
// for a separator, "|" for the line drawn at a bar break.
QStringList describe(const QMenu &menu)
{
    QStringList out;
    for (const QAction *a : menu.actions()) {
        if (a->isSeparator()) {
            // The line at a bar break is a separator action too, told apart by a dynamic property.
            // A separator without that property yields an invalid QVariant, which reads as false.
            out << (a->property("vismoraReopenColumnBar").toBool() ? QStringLiteral("|")
                                                                  : QStringLiteral("-"));
            continue;
        }
        const int image = imageIndex(a->icon());
        out << (image == -1 ? a->text() : a->text() + QStringLiteral(" #") + QString::number(image));
    }
    return out;
}

// Opens the popup menu as a person does: a right click on the picture area.
void openPopup(Tmainform &m)
{
    // The click is sent to the window rather than to the picture widget, so the point has to be in
    // the main window's coordinates. Qt then finds the widget under it as it would for a real
    // mouse.
    const QPoint at = m.Box->mapTo(&m, m.Box->rect().center());
    QTest::mouseClick(m.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    // When this check fails it returns from the helper alone, not from the test, so callers must
    // ask currentTestFailed() before they go on.
    QTRY_VERIFY(m.PopupMenu->isVisible());
}

// Then a click on "Seneste mapper" opens its submenu, which is built as it opens.
void openRecentFolders(Tmainform &m)
{
    openPopup(m);
    if (QTest::currentTestFailed())
        return;
    // The geometry is relative to the popup menu, as the click below expects, and it is asked for
    // after openPopup() has waited for the menu to show.
    const QRect entry = m.PopupMenu->actionGeometry(m.MReopendir->menuAction());
    QTest::mouseClick(m.PopupMenu, Qt::LeftButton, Qt::NoModifier, entry.center());
    QTRY_VERIFY(m.MReopendir->isVisible());
}

// Chooses an entry of the open menu with the mouse; the menus close.
void choose(Tmainform &m, QMenu *menu, QAction *entry)
{
    // entryNamed() gives null when the caption is missing; stopping here keeps a null action from
    // being clicked.
    QVERIFY(entry);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
    // Waits for the popup menu whichever menu was clicked: choosing an entry in the submenu closes
    // the whole chain up to it.
    QTRY_VERIFY(!m.PopupMenu->isVisible());
}

// Matches the raw action text, where a literal "&" has to be written "&&", so a caption holding
// one cannot be looked up by the way it is displayed. Gives null when nothing matches.
QAction *entryNamed(QMenu *menu, const QString &caption)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == caption)
            return a;
    }
    return nullptr;
}

// "Indsæt i seneste mapper" from the popup menu.
void insertCurrentFolder(Tmainform &m)
{
    openPopup(m);
    if (QTest::currentTestFailed())
        return;
    choose(m, m.PopupMenu, m.MInsertInMappe);
}

// Brings an icon to one size and pixel format so that two of them can be compared with ==, which
// treats images of different formats as unequal.
QImage drawn(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Tests whose names start with "window" bring up the main window through a local WindowFixture;
// the others work on m_menu and m_filer. Functions ending in _data supply the rows for the test of
// the same name.
class TestReopenMenu : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row, so no row sees records,
    // entries or clicks left by another.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_menu = std::make_unique<QMenu>(QStringLiteral("Seneste mapper"));
        m_menu->addAction(QStringLiteral("Mapper"));
        m_menu->addSeparator();
        m_filer = std::make_unique<TReopenFiler>();
        m_filer->setMainItem(m_menu.get());
        // "Mapper" and the separator are the menu's own, so records start at action index 2. With
        // images counted from 4, record 0 gets image 4 and record 9 gets 13, the last of the
        // fourteen.
        m_filer->setMenuStartNr(2);
        m_filer->setImageStartNr(4);
        m_filer->setDeleteItemCap(QStringLiteral("Slet listen"));
        m_filer->setDeleteItemHint(QStringLiteral("Start en ny liste"));
        m_filer->setMedMenuStreg(true);
        m_filer->setItemtype(itBibliotek);
        m_filer->setImageList(imageList());
        m_filer->setItemfile(m_dir.filePath(QStringLiteral("reopendir.txt")));
        // The temporary folder outlives a single test, so a list saved by an earlier one could
        // still lie here. When there is no such file the call merely returns false.
        QFile::remove(m_filer->Itemfile());
        m_clicks.clear();
        m_filer->setOnKlik([this](QAction *sender, const QString &name) {
            m_clicks << qMakePair(sender, name);
        });
        setDialogService(&m_dialogs);
        m_dialogs.clear();
    }

    // The component goes before the menu it works on, and the dialog service is withdrawn so that
    // no pointer to m_dialogs stays installed after the test object ends.
    void cleanup()
    {
        m_filer.reset();
        m_menu.reset();
        setDialogService(nullptr);
    }

    void menuAfterInserts()
    {
        const QString sommer = folder(QStringLiteral("Sommer"));
        const QString jul = folder(QStringLiteral("Jul"));
        const QString paaske = folder(QStringLiteral("Påske"));
        m_filer->InsertItem(sommer, QStringLiteral("Sommer"));
        m_filer->InsertItem(jul, QStringLiteral("Jul"));
        m_filer->InsertItem(paaske, QStringLiteral("Påske"));
        // A new record goes to the front, so the last one inserted leads the menu. Images follow
        // the position, not the record: Påske is record 0 and gets 4 + 0, Sommer is record 2 and
        // gets 4 + 2.
        const QStringList expected{"Mapper", "-", "Påske #4", "Jul #5", "Sommer #6", "-",
                                   "Slet listen"};
        m_filer->MakeMenu();
        QCOMPARE(describe(*m_menu), expected);
        // A second opening rebuilds rather than adds.
        m_filer->MakeMenu();
        QCOMPARE(describe(*m_menu), expected);

        const QList<QAction *> actions = m_menu->actions();
        // An entry's status tip is the full path while its text is the caption. Indexes 2 to 4 are
        // the records, 5 is the line and 6 the clear entry, whose tip is the configured hint.
        QCOMPARE(actions[2]->statusTip(), paaske);
        QCOMPARE(actions[4]->statusTip(), sommer);
        QCOMPARE(actions[6]->statusTip(), QStringLiteral("Start en ny liste"));
    }

    // Records are given newest first; captions are "c" + name.
    void menuShapes_data()
    {
        QTest::addColumn<int>("itemtype");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<bool>("withLine");
        QTest::addColumn<QString>("clearCaption");
        QTest::addColumn<bool>("oneImage");
        QTest::addColumn<QStringList>("menu");

        const int dirs = int(itBibliotek);
        // With no records neither the line nor the clear entry appears, although both are switched
        // on.
        QTest::newRow("empty list") << dirs << QStringList{} << true << "Slet listen" << false
                                    << QStringList{"Mapper", "-"};
        QTest::newRow("stops at the first empty name")
            << dirs << QStringList{"/a", "", "/b"} << true << "Slet listen" << false
            << QStringList{"Mapper", "-", "c/a #4", "-", "Slet listen"};
        // The line and the clear entry depend on the list having records, not on entries having
        // been made: the empty name stops the loop at record 0, yet two records exist. The first
        // "-" is the menu's own separator, the second the line.
        QTest::newRow("empty name first leaves line and clear entry")
            << dirs << QStringList{"", "/a"} << true << "Slet listen" << false
            << QStringList{"Mapper", "-", "-", "Slet listen"};
        // For itAndet an empty name does not end the menu. Its entry has the caption "c" alone and
        // still uses up an image, so the next record gets #6.
        QTest::newRow("other text gets entries for empty names")
            << int(itAndet) << QStringList{"x", "", "y"} << true << "Slet listen" << false
            << QStringList{"Mapper", "-", "cx #4", "c #5", "cy #6", "-", "Slet listen"};
        QTest::newRow("no line, no clear entry")
            << dirs << QStringList{"/a", "/b"} << false << "" << false
            << QStringList{"Mapper", "-", "c/a #4", "c/b #5"};
        QTest::newRow("clear entry without a line")
            << dirs << QStringList{"/a"} << false << "Slet listen" << false
            << QStringList{"Mapper", "-", "c/a #4", "Slet listen"};
        QTest::newRow("one image for all")
            << dirs << QStringList{"/a", "/b", "/c"} << true << "Slet listen" << true
            << QStringList{"Mapper", "-", "c/a #4", "c/b #4", "c/c #4", "-", "Slet listen"};
        // Record 9 takes image 4 + 9 = 13, the last in the list. Records 10 and 11 would need 14
        // and 15, so their entries come without an icon instead of failing.
        QTest::newRow("entries past the image list have no glyph")
            << dirs
            << QStringList{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10", "/11", "/12"}
            << true << "Slet listen" << false
            << QStringList{"Mapper", "-", "c/1 #4", "c/2 #5", "c/3 #6", "c/4 #7", "c/5 #8",
                           "c/6 #9", "c/7 #10", "c/8 #11", "c/9 #12", "c/10 #13", "c/11", "c/12",
                           "-", "Slet listen"};
    }

    void menuShapes()
    {
        QFETCH(int, itemtype);
        QFETCH(QStringList, records);
        QFETCH(bool, withLine);
        QFETCH(QString, clearCaption);
        QFETCH(bool, oneImage);
        QFETCH(QStringList, menu);

        m_filer->setItemtype(TItemtype(itemtype));
        // Set before the inserts so that the twelve-record row finds room; the Antal check below
        // shows that no record was dropped.
        m_filer->setFilantal(int(records.size()));
        // Goes backwards because each insert lands in front: inserting the last record first
        // leaves the list in the row's own order.
        for (auto it = records.crbegin(); it != records.crend(); ++it)
            m_filer->InsertItem(*it, QStringLiteral("c") + *it);
        QCOMPARE(m_filer->Antal(), records.size());
        m_filer->setMedMenuStreg(withLine);
        m_filer->setDeleteItemCap(clearCaption);
        m_filer->setOnlyOneImageIndex(oneImage);
        m_filer->MakeMenu();
        QCOMPARE(describe(*m_menu), menu);
    }

    // The menu has two entries while records are told to start at index 5. MakeMenu must raise the
    // list error naming that index and leave the menu as it was, with no half-built entries.
    void menuStartBeyondOwnEntries()
    {
        m_filer->setMenuStartNr(5);
        m_filer->setItemtype(itAndet);
        m_filer->InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        try {
            m_filer->MakeMenu();
            QFAIL("no error");
        } catch (const ListIndexError &e) {
            QCOMPARE(e.message(), QStringLiteral("List index out of bounds (5)"));
        }
        QCOMPARE(describe(*m_menu), (QStringList{"Mapper", "-"}));
    }

    void itemClick()
    {
        const QString a = folder(QStringLiteral("A"));
        const QString b = folder(QStringLiteral("B"));
        m_filer->InsertItem(a, QStringLiteral("A"));
        m_filer->InsertItem(b, QStringLiteral("B"));
        m_filer->MakeMenu();
        // B was inserted last and stands at index 2, which leaves A at 3. Both folders really
        // exist, since a click on an itBibliotek entry tests the folder.
        QAction *entryA = m_menu->actions()[3];
        entryA->trigger();
        QCOMPARE(m_clicks.size(), 1);
        QCOMPARE(m_clicks[0].first, entryA);
        // The handler receives the stored path, not the caption.
        QCOMPARE(m_clicks[0].second, a);
        // The chosen item keeps its place.
        QCOMPARE(m_filer->records()[0].Filnavn, b);
        QCOMPARE(m_filer->Antal(), 2);
        QVERIFY(m_dialogs.boxes.isEmpty());
    }

    // The second of three items is gone when chosen.
    void itemGone_data()
    {
        QTest::addColumn<int>("itemtype");
        QTest::addColumn<bool>("asFile");
        QTest::addColumn<bool>("removed");
        QTest::newRow("folder") << int(itBibliotek) << false << true;
        QTest::newRow("file") << int(itFil) << true << true;
        QTest::newRow("other text is not tested") << int(itAndet) << false << false;
    }

    void itemGone()
    {
        QFETCH(int, itemtype);
        QFETCH(bool, asFile);
        QFETCH(bool, removed);

        m_filer->setItemtype(TItemtype(itemtype));
        QStringList paths;
        for (const QString &n : {QStringLiteral("x"), QStringLiteral("gone"), QStringLiteral("z")}) {
            QString p = m_dir.filePath(n);
            if (asFile) {
                p += QStringLiteral(".jpg");
                QFile f(p);
                QVERIFY(f.open(QIODevice::WriteOnly));
            } else {
                QVERIFY(QDir().mkpath(p));
            }
            // The folder row and the itAndet row use the same paths. The first removes "gone" and
            // mkpath makes it again for the other; "x" and "z" are simply found in place.
            paths << p;
        }
        for (auto it = paths.crbegin(); it != paths.crend(); ++it)
            m_filer->InsertItem(*it, QFileInfo(*it).fileName());
        m_filer->MakeMenu();
        QVERIFY(asFile ? QFile::remove(paths[1]) : QDir(paths[1]).removeRecursively());

        // Two own entries come first, so index 3 is record 1, the one just removed from disk.
        QAction *entry = m_menu->actions()[3];
        entry->trigger();
        QCOMPARE(m_clicks.size(), 1);
        // A gone file or folder still counts as a click, but the handler gets an empty name and
        // the record leaves the list. With itAndet the name is passed on untested.
        QCOMPARE(m_clicks[0].second, removed ? QString() : paths[1]);
        if (removed)
            QCOMPARE(m_filer->Antal(), 2);
        else
            QCOMPARE(m_filer->Antal(), 3);
        QCOMPARE(m_filer->records()[0].Filnavn, paths[0]);
        QCOMPARE(m_filer->records().last().Filnavn, paths[2]);
        // The entry stays until the next opening.
        QCOMPARE(m_menu->actions()[3], entry);
        m_filer->MakeMenu();
        // Two own entries, the line and the clear entry make four; two remaining records bring the
        // count to 6, three to 7.
        QCOMPARE(m_menu->actions().size(), removed ? 6 : 7);
    }

    // Losing the last record through a click empties the list, so the next build must leave out
    // the line and the clear entry as well.
    void onlyFolderGone()
    {
        const QString a = folder(QStringLiteral("A"));
        m_filer->InsertItem(a, QStringLiteral("A"));
        m_filer->MakeMenu();
        QVERIFY(QDir(a).removeRecursively());
        m_menu->actions()[2]->trigger();
        QCOMPARE(m_filer->Antal(), 0);
        m_filer->MakeMenu();
        QCOMPARE(describe(*m_menu), (QStringList{"Mapper", "-"}));
    }

    // An entry that stands for no record any more is no click: the list was shortened after the
    // menu was built, or the entry is no longer in the main item.
    void staleEntryIsNoClick_data()
    {
        QTest::addColumn<bool>("shortened");
        QTest::newRow("list shortened after the menu was built") << true;
        QTest::newRow("entry no longer in the main item") << false;
    }

    void staleEntryIsNoClick()
    {
        QFETCH(bool, shortened);
        m_filer->setItemtype(itAndet);
        m_filer->InsertItem(QStringLiteral("a"), QStringLiteral("a"));
        m_filer->InsertItem(QStringLiteral("b"), QStringLiteral("b"));
        m_filer->MakeMenu();
        // The list is b, a, so index 3 is record 1. Deleting that record leaves a count of 1, and
        // the entry now points past the end of the list.
        QAction *entry = m_menu->actions()[3];
        QMenu other;
        if (shortened)
            m_filer->DeleteItem(1);
        else
            m_filer->setMainItem(&other);
        entry->trigger();
        QVERIFY(m_clicks.isEmpty());
        QCOMPARE(m_filer->Antal(), shortened ? 1 : 2);
    }

    // Qt does not support exceptions thrown through signal and slot delivery, so the component has
    // to catch what the handler throws and turn it into an error box before the click returns.
    void errorInHandlerGoesToErrorBox()
    {
        m_filer->setItemtype(itAndet);
        m_filer->InsertItem(QStringLiteral("a"), QStringLiteral("a"));
        m_filer->setOnKlik([](QAction *, const QString &name) {
            throw ConvertError::notInteger(name);
        });
        m_filer->MakeMenu();
        m_menu->actions()[2]->trigger();
        QCOMPARE(m_dialogs.boxes, QStringList{"error: 'a' is not a valid integer value."});
    }

    // The handler may end the component's owner; the click must not touch it afterwards.
    void handlerDestroysComponent()
    {
        const QString a = folder(QStringLiteral("A"));
        m_filer->InsertItem(a, QStringLiteral("A"));
        m_filer->MakeMenu();
        // With the folder gone the click takes the path that also drops a record, so the list is
        // being changed in the same click in which the handler destroys its owner.
        QVERIFY(QDir(a).removeRecursively());
        m_filer->setOnKlik([this](QAction *, const QString &) { m_filer.reset(); });
        m_menu->actions()[2]->trigger();
        QVERIFY(!m_filer);
        QVERIFY(m_dialogs.boxes.isEmpty());
    }

    void deleteAllClick()
    {
        m_filer->InsertItem(folder(QStringLiteral("A")), QStringLiteral("A"));
        m_filer->InsertItem(folder(QStringLiteral("B")), QStringLiteral("B"));
        m_filer->MakeMenu();
        QAction *clear = m_menu->actions().last();
        QCOMPARE(clear->text(), QStringLiteral("Slet listen"));
        // A QPointer turns null when the action is destroyed, which lets the test see the release
        // without touching a dead object.
        const QPointer<QAction> entry = m_menu->actions()[2];
        clear->trigger();
        QCOMPARE(describe(*m_menu), (QStringList{"Mapper", "-"}));
        QCOMPARE(m_filer->Antal(), 0);
        QVERIFY(!QFile::exists(m_filer->Itemfile()));
        // The removed entries are released, the menu's own stay.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A deferred delete takes effect when its event is delivered, and no event loop runs
        // inside this function, hence the explicit call before this check.
        QVERIFY(!entry);
        QCOMPARE(m_menu->actions().size(), 2);

        m_filer->GemReopenFiler();
        QFile f(m_filer->Itemfile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A saved empty list is a first line of 10 and a record count of 0, both ended by CR LF.
        // Stored records would follow as pairs of caption and path.
        QCOMPARE(f.readAll(), QByteArray("10\r\n0\r\n"));
    }

    // Deleting the single record does not touch the built menu, and clearing a list that is
    // already empty does not either. The outdated entries therefore stay until the next MakeMenu.
    void deleteAllKeepsMenuOfEmptyList()
    {
        m_filer->setItemtype(itAndet);
        m_filer->InsertItem(QStringLiteral("a"), QStringLiteral("a"));
        m_filer->MakeMenu();
        m_filer->DeleteItem(0);
        m_filer->DeleteAllItems();
        QCOMPARE(describe(*m_menu), (QStringList{"Mapper", "-", "a #4", "-", "Slet listen"}));
    }

    // Loading takes the built entries out at once, unlike DeleteItem, which leaves them until the
    // menu is rebuilt.
    void loadRemovesEntries()
    {
        m_filer->setItemtype(itAndet);
        m_filer->InsertItem(QStringLiteral("a"), QStringLiteral("a"));
        m_filer->MakeMenu();
        m_filer->HentReopenFiler();
        QCOMPARE(describe(*m_menu), (QStringList{"Mapper", "-"}));
    }

    void startsMenuColumn_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("breakNr");
        QTest::addColumn<int>("entriesBefore");
        QTest::addColumn<bool>("starts");
        // The rows follow one rule: a column starts when n is not 0, breakNr is above 0 and
        // entriesBefore divides evenly by breakNr. With two own entries record 3 has 5 before it
        // and 5 divides by 5; record 2 has 4 and does not start one.
        QTest::newRow("record 3 after two own entries, 5 a column") << 3 << 5 << 5 << true;
        QTest::newRow("record 2 after two own entries") << 2 << 5 << 4 << false;
        QTest::newRow("second column full") << 8 << 5 << 10 << true;
        QTest::newRow("first entry never") << 0 << 5 << 5 << false;
        QTest::newRow("first entry never, empty menu") << 0 << 1 << 0 << false;
        QTest::newRow("no breaks") << 3 << 0 << 5 << false;
        QTest::newRow("negative means no breaks") << 3 << -5 << 5 << false;
        QTest::newRow("one per column") << 1 << 1 << 7 << true;
    }

    void startsMenuColumn()
    {
        QFETCH(int, n);
        QFETCH(int, breakNr);
        QFETCH(int, entriesBefore);
        QFETCH(bool, starts);
        // The leading :: is needed because this test function has the same name and would hide the
        // free function.
        QCOMPARE(::startsMenuColumn(n, breakNr, entriesBefore), starts);
    }

    void breaksInMenu_data()
    {
        QTest::addColumn<int>("breaktype");
        QTest::addColumn<QStringList>("menu");
        const QStringList plain{"Mapper", "-", "c/1 #4", "c/2 #5", "c/3 #6", "c/4 #7",
                                "c/5 #8", "c/6 #9", "-", "Slet listen"};
        QTest::newRow("none") << int(mbNone) << plain;
        QTest::newRow("plain break draws nothing") << int(mbBreak) << plain;
        QTest::newRow("bar break draws a line")
            << int(mbBarBreak)
            << QStringList{"Mapper", "-", "c/1 #4", "c/2 #5", "|", "c/3 #6", "c/4 #7", "c/5 #8",
                           "c/6 #9", "|", "-", "Slet listen"};
    }

    // Four entries a column: record 2 and the separator start columns. The lines drawn for them
    // must not shift the records the entries stand for.
    void breaksInMenu()
    {
        QFETCH(int, breaktype);
        QFETCH(QStringList, menu);
        m_filer->setItemtype(itAndet);
        // Record 2 has 2 + 2 = 4 entries before it and starts a column; the separator has 2 + 6 =
        // 8 and starts the next. The drawn lines are not counted, or the second break would come
        // one entry early.
        m_filer->setBreakNr(4);
        m_filer->setBreaktype(TMenuBreak(breaktype));
        for (int i = 6; i >= 1; --i)
            m_filer->InsertItem(QStringLiteral("/%1").arg(i), QStringLiteral("c/%1").arg(i));
        m_filer->MakeMenu();
        QCOMPARE(describe(*m_menu), menu);
        m_filer->MakeMenu();
        QCOMPARE(describe(*m_menu), menu);

        // Looked up by text because its index depends on the row: a bar break puts a line before
        // it and moves it from 6 to 7. The click must still give record 4, "/5".
        QAction *fifth = nullptr;
        for (QAction *a : m_menu->actions()) {
            if (a->text() == QLatin1String("c/5"))
                fifth = a;
        }
        QVERIFY(fifth);
        fifth->trigger();
        QCOMPARE(m_clicks.size(), 1);
        QCOMPARE(m_clicks[0].second, QStringLiteral("/5"));

        // The last action is the clear entry. Clearing must take out the lines drawn at the breaks
        // along with the entries.
        m_menu->actions().last()->trigger();
        QCOMPARE(describe(*m_menu), (QStringList{"Mapper", "-"}));
    }

    // The component does not own its main item and must notice when it is destroyed: MainItem()
    // turns null, MakeMenu does nothing harmful and the records can still be cleared.
    void mainItemDestroyed()
    {
        m_filer->setItemtype(itAndet);
        m_filer->InsertItem(QStringLiteral("a"), QStringLiteral("a"));
        m_filer->MakeMenu();
        m_menu.reset();
        QVERIFY(!m_filer->MainItem());
        m_filer->MakeMenu();
        m_filer->DeleteAllItems();
        QCOMPARE(m_filer->Antal(), 0);
    }

    // The numbered folder glyphs follow the list: the newest folder carries 1, the tenth 10.
    void windowGlyphsNumberTheList()
    {
        WindowFixture fx;
        QStringList stored{QStringLiteral("10"), QStringLiteral("10")};
        // The file lists the newest record first, so counting down puts Mappe10 at the top and
        // Mappe01 at the bottom. Padding to two digits gives names such as Mappe05.
        for (int i = 10; i >= 1; --i) {
            const QString name = QStringLiteral("Mappe%1").arg(i, 2, 10, QLatin1Char('0'));
            stored << name << fx.makeFolder(name, {QStringLiteral("a.png")});
        }
        // Written before fx.start(), so that the window finds the list when it comes up.
        LineList::write(fx.settingsDir() + QStringLiteral("/reopendir.txt"), stored);
        const QString eleventh = fx.makeFolder(QStringLiteral("Mappe11"), {QStringLiteral("a.png")});
        Tmainform &m = fx.start({eleventh});

        // A new folder first pushes the oldest out; a chosen one inserted again moves first.
        insertCurrentFolder(m);
        if (QTest::currentTestFailed())
            return;
        openRecentFolders(m);
        if (QTest::currentTestFailed())
            return;
        choose(m, m.MReopendir, entryNamed(m.MReopendir, QStringLiteral("Mappe05")));
        QCOMPARE(m.Dir, fx.home.filePath(QStringLiteral("Mappe05")));
        insertCurrentFolder(m);
        if (QTest::currentTestFailed())
            return;

        openRecentFolders(m);
        if (QTest::currentTestFailed())
            return;
        // Inserting Mappe11 into the full list of ten drops Mappe01. Mappe05 is then chosen and
        // inserted again, which moves it from its old place between 06 and 04 to the front without
        // a duplicate.
        const QStringList order{"Mappe05", "Mappe11", "Mappe10", "Mappe09", "Mappe08",
                                "Mappe07", "Mappe06", "Mappe04", "Mappe03", "Mappe02"};
        const QList<QAction *> entries = m.MReopendir->actions();
        // The menu's own two entries, the ten records, then the line and the clear entry: 14 in
        // all.
        QCOMPARE(entries.size(), 2 + order.size() + 2);
        QList<QImage> glyphs;
        for (int n = 1; n <= 10; ++n) {
            glyphs << drawn(QIcon(QStringLiteral(":/glyphs/folder%1.svg").arg(n)));
            // A glyph that cannot be loaded gives a null image, and two null images would compare
            // equal below, so a missing resource has to fail here.
            QVERIFY(!glyphs.last().isNull());
            // Each number is drawn differently, so the glyph tells the number.
            for (int k = 0; k < glyphs.size() - 1; ++k)
                QVERIFY(glyphs[k] != glyphs.last());
        }
        for (int j = 0; j < order.size(); ++j) {
            QAction *entry = entries[2 + j];
            QCOMPARE(entry->text(), order[j]);
            QVERIFY2(drawn(entry->icon()) == glyphs[j],
                     qPrintable(QStringLiteral("%1 does not carry folder%2.svg").arg(order[j]).arg(j + 1)));
        }
        // Closes the submenu and then its parent, as nothing was chosen that would have closed
        // them.
        m.MReopendir->hide();
        m.PopupMenu->hide();
    }

    // A folder's name is shown as it is, in the window's title and in the recent-folders menu:
    // markup is no markup, an "&" marks no key in the menu, and "[*]" is no modified mark in the
    // title. The menu entry is read as a person reads it: as its accessible name and key, the
    // same text and mark the menu draws.
    void windowShowsFolderNamesAsTheyAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << QStringLiteral("Ferie & fest");
        // A name holds no "/", so no closing tag.
        QTest::newRow("markup") << QStringLiteral("<b>fed <font color=red>r\u00f8d");
        QTest::newRow("modified mark") << QStringLiteral("Udkast[*]");
        QTest::newRow("all at once") << QStringLiteral("<i>a&b [*]");
    }
    void windowShowsFolderNamesAsTheyAre()
    {
        QFETCH(QString, name);
        WindowFixture fx;
        const QString dir = fx.makeFolder(name, {QStringLiteral("a.png")});
        Tmainform &m = fx.start({dir});
        // Reads the title from the QWindow, not from windowTitle(): the widget keeps its text with
        // any "[*]" placeholder, while the window has what is really shown.
        QCOMPARE(m.windowHandle()->title(), QStringLiteral("Vismora: ") + dir);

        insertCurrentFolder(m);
        if (QTest::currentTestFailed())
            return;
        openRecentFolders(m);
        if (QTest::currentTestFailed())
            return;
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(m.MReopendir);
        QVERIFY(menu);
        // Mdir, the line, then the folder.
        QAccessibleInterface *entry = menu->child(2);
        QVERIFY(entry);
        // The accessible name leaves out key marks, so "Ferie & fest" comes back unchanged only if
        // its "&" was escaped in the action's text.
        QCOMPARE(entry->text(QAccessible::Name), name);
        // An unescaped "&" would give the entry a key and show up here.
        QCOMPARE(entry->text(QAccessible::Accelerator), QString());
        m.MReopendir->hide();
        m.PopupMenu->hide();
    }

    // A stored folder deleted since: choosing it opens nothing, shows no box, and its entry is
    // gone at the next opening.
    void windowDeletedFolderShowsNoBox()
    {
        WindowFixture fx;
        const QString kept = fx.makeFolder(QStringLiteral("Sommer"), {QStringLiteral("a.png")});
        const QString gone = fx.makeFolder(QStringLiteral("Jul"), {QStringLiteral("a.png")});
        // The file holds 10, the number of records, then a caption and a path for each, newest
        // first.
        LineList::write(fx.settingsDir() + QStringLiteral("/reopendir.txt"),
                        {"10", "2", "Jul", gone, "Sommer", kept});
        // Removed before the window starts, so the list is loaded with a record whose folder is
        // already missing.
        QVERIFY(QDir(gone).removeRecursively());
        Tmainform &m = fx.start({kept});

        openRecentFolders(m);
        if (QTest::currentTestFailed())
            return;
        choose(m, m.MReopendir, entryNamed(m.MReopendir, QStringLiteral("Jul")));
        QCOMPARE(fx.dialogs.informations, QStringList());
        QCOMPARE(fx.dialogs.errors, QStringList());
        QCOMPARE(fx.dialogs.closeErrors, QStringList());
        // The folder shown before stays.
        QCOMPARE(m.Dir, kept);
        QCOMPARE(m.windowTitle(), QStringLiteral("Vismora: ") + kept);

        openRecentFolders(m);
        if (QTest::currentTestFailed())
            return;
        QStringList shown;
        for (const QAction *a : m.MReopendir->actions())
            shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // The click on Jul dropped its record, and reopening the submenu rebuilt it from the one
        // that is left.
        QCOMPARE(shown, (QStringList{"Mapper", "-", "Sommer", "-", "Slet listen"}));
        choose(m, m.MReopendir, entryNamed(m.MReopendir, QStringLiteral("Sommer")));
        QCOMPARE(m.Dir, kept);
        QCOMPARE(m.Nummer, 0);
        QVERIFY(fx.dialogs.informations.isEmpty() && fx.dialogs.errors.isEmpty());
    }

private:
    // Makes a folder that really exists, as itBibliotek entries need when clicked. Making the same
    // one again in a later test is harmless, since mkpath succeeds on an existing folder.
    QString folder(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // QVERIFY returns without a value and cannot be used in a function that gives back a
        // string, so a failure here ends the whole run.
        if (!QDir().mkpath(path))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_dir;
    // Declared before m_filer and so destroyed after it, the same order as in cleanup().
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<TReopenFiler> m_filer;
    // Sender and path of each click, in order. The actions belong to the menu side and are not
    // owned here.
    QList<QPair<QAction *, QString>> m_clicks;
    RecordingDialogs m_dialogs{false};
};

QTEST_MAIN(TestReopenMenu)
#include "tst_reopenmenu.moc"
