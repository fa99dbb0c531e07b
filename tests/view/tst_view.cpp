/*
 * Drives the main window and checks where the picture lands, what percent and labels it gets, and
 * which modes and panels are on. A test writes settings first if it needs them, starts the window,
 * then either fixes the view's size or lets it follow the window, and only then takes its steps by
 * key, click, menu or slider. The tables hold the steps beside the state they must lead to.
 * Expected places are worked figures or come from the layout functions, applied to the view's
 * current size.
 */
#include "app/mainform.h"
#include "browse/picturelist.h"
#include "common/fixture.h"
#include "platform/commands.h"
#include "view/layout.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <functional>

// Calls back at each move of the widget it watches.
class PlaceWatch : public QObject {
public:
    // The callback runs inside the move, when the widget's position is already the new one.
    // Whatever it refers to must outlive this object; destroying the object ends the watching.
    PlaceWatch(QWidget *watched, std::function<void()> moved) : m_moved(std::move(moved))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move)
            m_moved();
        // False passes the event on, so the widget still handles its own move.
        return false;
    }

private:
    std::function<void()> m_moved;
};

// The view's outer size is set directly so that the worked figures can be checked.
class TestView : public QObject {
    Q_OBJECT

    void fixBox(Tmainform &m, int bw, int bh)
    {
        // The panels would take width beside the view, so they go before its size is fixed. The
        // window is kept at 700 x 600 or more even for a small view.
        m.leftPanel->hide();
        m.rightPanel->hide();
        m.Box->setFixedSize(bw, bh);
        m.resize(qMax(bw, 700), qMax(bh, 600));
        // Layouts act on new sizes in the event loop. Without this turn a test could read the
        // places from before the resize.
        QTest::qWait(1);
    }

    // Settings with the panels and keep-size mode given; the slideshow's seconds at 60, so that
    // a show started in a test never ticks.
    static void writeSettings(WindowFixture &fx, bool fileList, bool controlPanel, bool keepSize)
    {
        // The fields go by position: keep-size is the fifth, the file list the sixth and the
        // control panel the seventh, which is not the order of the parameters.
        fx.writeSettings({"Windows", "60", "800", "600", keepSize ? "1" : "0", fileList ? "1" : "0",
                          controlPanel ? "1" : "0", "", "0", "0", "0"});
    }

    // The view's outer size fixed between the panels as they stand; the window made large enough.
    static void fixView(Tmainform &m, int bw, int bh)
    {
        m.Box->setFixedSize(bw, bh);
        int width = bw + 40;
        // isHidden tells whether the panel itself was hidden, whatever the state of the window.
        // Only a panel that is not hidden takes up width, and the window must have room for it
        // beside a view that cannot shrink.
        for (QWidget *panel : {static_cast<QWidget *>(m.leftPanel), static_cast<QWidget *>(m.rightPanel)})
            if (!panel->isHidden())
                width += panel->width();
        m.resize(width, bh + 60);
        QTest::qWait(1);
    }

    // Where the proportional layout puts the shown picture in the view as it now is.
    static QRect fittedIn(Tmainform &m)
    {
        // The layout functions take the outer size, frame included. The result holds only for the
        // view as it stands at the call, so it must be asked for again after a step that changes
        // the view's size.
        const QSize outer = m.Box->outerSize();
        const Layout::Placement p = Layout::proportional(outer.width(), outer.height(), m.w, m.h);
        return {Layout::centred(outer.width(), p.width), Layout::centred(outer.height(), p.height), p.width, p.height};
    }

private slots:
    void boxHasTwoPixelFrame()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        QCOMPARE(m.Box->frameWidth(), 2);
        // Two pixels go on each side: 350 - 4 = 346 and 493 - 4 = 489.
        fixBox(m, 350, 493);
        QCOMPARE(m.Box->clientSize(), QSize(346, 489));
    }

    void proportionalSetsSliderAndLabels()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"big.png"}, {4000, 3000});
        Tmainform &m = fx.start();
        fixBox(m, 334, 493);
        m.OpenFolder(dir);
        // The command toggles, so this relies on keep-size being on at start; the next line
        // confirms where it ended.
        m.AkeepSize->run(); // off: proportional
        QVERIFY(!m.KeepSize);
        m.ShowPicture(0);
        QCOMPARE(m.Image->geometry(), QRect(4, 124, 326, 245));
        // The first label tells the size shown, the second the picture's own size.
        QCOMPARE(m.nuLabel->text(), QStringLiteral("Bredde: 326 Højde: 245"));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 4000 Højde: 3000"));
        // The slider moved from 4 to 1, so its change handler made the percent 25.
        QCOMPARE(m.ZoomBar->value(), 1);
        // The fit itself is 326 / 4000, about 8 %, and 8 div 25 would be 0, yet the slider stands
        // at 1. The percent now tells the slider's place, not the size on screen.
        QCOMPARE(m.Procent, 25);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 25%"));
        // Laid out again with the slider already at 1: the fit's own percent stays.
        m.LayoutPicture();
        // Setting a slider to the value it already has sends no change, so nothing overwrites the
        // 8, and the zoom label keeps its earlier text.
        QCOMPARE(m.Procent, 8);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 25%"));
        // "+" from 8 gives 33 and sizes the picture by it, keeping its place.
        typeChar(m, '+');
        QCOMPARE(m.Procent, 33); // the slider already stood at 1 (33 div 25): no handler ran
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 33%"));
        // 33 % of 4000 x 3000 is 1320 x 990. The corner stays where the fit put it, so the picture
        // now runs past the view's right and bottom edges.
        QCOMPARE(m.Image->geometry(), QRect(4, 124, 1320, 990));
    }

    // The size modes and the zoom as a person drives them, on a 333 x 250 picture in a view of
    // outer size 784 x 493 (client 780 x 489) between both panels, keep-size at start: natural
    // size at 225, 121.
    void modesAndZoom_data()
    {
        // Each row starts afresh from the keep-size state. The percent and the picture's rectangle
        // are separate columns because they can disagree: a choice on the slider changes the
        // percent before the picture, and a fit rounds it to the slider's place.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QRect>("picture");
        QTest::addColumn<int>("procent");
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<bool>("keepSize");
        QTest::addColumn<bool>("fill");
        // Centred in the outer size with halves dropped: (784 - 333) / 2 = 225 and (493 - 250) / 2
        // = 121.
        const QRect natural(225, 121, 333, 250);
        // Fill, unlike the centred modes, goes by the area inside the frame, and starts at its
        // corner.
        const QRect client(0, 0, 780, 489);
        // Height limits: 485 / 250 in single precision gives 646 x 485, 194 %, slider 7.
        const QRect fitted(69, 4, 646, 485);
        const QRect doubled(225, 121, 666, 500);
        // 175 % of 333 is 582.75 and of 250 is 437.5. Both fractions are dropped; rounding would
        // give 583 x 438.
        const QRect zoomed175(225, 121, 582, 437);
        QTest::newRow("keep size: natural, centred") << QStringList{} << natural << 100 << "Zoom: 100%" << true << false;
        // Stretching has no single percent, so it counts as 0 and the label shows a word instead.
        // Turning fill on also turns keep-size off.
        QTest::newRow("Ctrl+T fills the client area")
            << QStringList{"Ctrl+T"} << client << 0 << "Zoom: Tilpasset" << false << true;
        QTest::newRow("the fill tick box fills too")
            << QStringList{"click CheckBox1"} << client << 0 << "Zoom: Tilpasset" << false << true;
        QTest::newRow("the fill menu item fills too")
            << QStringList{"menu Tilpas billedstørrelse"} << client << 0 << "Zoom: Tilpasset" << false << true;
        // The exclusion works the other way too: turning keep-size on ends fill.
        QTest::newRow("Ctrl+B from fill: natural size again")
            << QStringList{"Ctrl+T", "Ctrl+B"} << natural << 100 << "Zoom: 100%" << true << false;
        // The fit's 194 % puts the slider at 194 div 25 = 7, whose handler makes the percent 7 x
        // 25 = 175. The picture keeps the fitted 646 x 485, so the label does not give its exact
        // scale.
        QTest::newRow("Ctrl+B off: proportional") << QStringList{"Ctrl+B"} << fitted << 175 << "Zoom: 175%" << false << false;
        QTest::newRow("the keep-size tick box off: proportional")
            << QStringList{"click CheckBox"} << fitted << 175 << "Zoom: 175%" << false << false;
        // The first Ctrl+T already ended keep-size, so the second leaves neither mode on, and that
        // means proportional.
        QTest::newRow("fill off again: proportional")
            << QStringList{"Ctrl+T", "Ctrl+T"} << fitted << 175 << "Zoom: 175%" << false << false;
        QTest::newRow("Realiser in fill mode keeps the stretched size")
            << QStringList{"Ctrl+T", "click realiserKnap"} << client << 0 << "Zoom: Tilpasset" << false << true;
        // From 0 a step up gives 25 and a step down wraps to 500. The size is worked from the
        // picture's own 333 x 250, not from the stretched one, and the corner stays at 0, 0 where
        // fill put it.
        QTest::newRow("+ in fill mode: 25 %, fill stays")
            << QStringList{"Ctrl+T", "+"} << QRect(0, 0, 83, 62) << 25 << "Zoom: 25%" << false << true;
        QTest::newRow("- in fill mode: 500 %")
            << QStringList{"Ctrl+T", "-"} << QRect(0, 0, 1665, 1250) << 500 << "Zoom: 500%" << false << true;
        // The slider's handler sets the percent and the label, 8 x 25 = 200, while the picture
        // waits for Realiser.
        QTest::newRow("dragging the slider only chooses")
            << QStringList{"drag ZoomBar 8"} << natural << 200 << "Zoom: 200%" << true << false;
        QTest::newRow("Realiser sizes by the choice, in place")
            << QStringList{"drag ZoomBar 8", "click realiserKnap"} << doubled << 200 << "Zoom: 200%" << true << false;
        QTest::newRow("- from 200: 175 %, in place")
            << QStringList{"drag ZoomBar 8", "click realiserKnap", "-"} << zoomed175 << 175 << "Zoom: 175%" << true << false;
        // Place 20 chooses 500 % without sizing the picture, so the step starts from the choice:
        // 525 is past the top and wraps to 25.
        QTest::newRow("+ at 500 wraps to 25")
            << QStringList{"drag ZoomBar 20", "+"} << QRect(225, 121, 83, 62) << 25 << "Zoom: 25%" << true << false;
        // The zoomed size is centred as it stands: (784 - 582) / 2 = 101 and (493 - 437) / 2 = 28.
        // Laying out by keep-size would have brought back 333 x 250.
        QTest::newRow("Ctrl+C centres at the size it has")
            << QStringList{"drag ZoomBar 8", "click realiserKnap", "-", "Ctrl+C"} << QRect(101, 28, 582, 437) << 175
            << "Zoom: 175%" << true << false;
        QTest::newRow("the Centrer button centres too")
            << QStringList{"drag ZoomBar 8", "click realiserKnap", "-", "click centrerKnap"} << QRect(101, 28, 582, 437)
            << 175 << "Zoom: 175%" << true << false;
        // In the slideshow rows the steps before Ctrl+D set up a state that the last step would
        // visibly change if it were not held back.
        QTest::newRow("+ does nothing while the slideshow runs")
            << QStringList{"Ctrl+D", "+"} << natural << 100 << "Zoom: 100%" << true << false;
        QTest::newRow("- does nothing while the slideshow runs")
            << QStringList{"Ctrl+D", "-"} << natural << 100 << "Zoom: 100%" << true << false;
        // The choice was made before the show started, so 200 % stands beside the natural size.
        // Had Realiser acted, the picture would be 666 x 500.
        QTest::newRow("Realiser does nothing while the slideshow runs")
            << QStringList{"drag ZoomBar 8", "Ctrl+D", "click realiserKnap"} << natural << 200 << "Zoom: 200%" << true
            << false;
        // The picture still stands off centre at 225, 121; centring would have moved it to 101,
        // 28.
        QTest::newRow("Ctrl+C does nothing while the slideshow runs")
            << QStringList{"drag ZoomBar 8", "click realiserKnap", "-", "Ctrl+D", "Ctrl+C"} << zoomed175 << 175
            << "Zoom: 175%" << true << false;
        QTest::newRow("Centrer does nothing while the slideshow runs")
            << QStringList{"drag ZoomBar 8", "click realiserKnap", "-", "Ctrl+D", "click centrerKnap"} << zoomed175
            << 175 << "Zoom: 175%" << true << false;
    }
    void modesAndZoom()
    {
        QFETCH(QStringList, steps);
        QFETCH(QRect, picture);
        QFETCH(bool, keepSize);
        QFETCH(bool, fill);
        WindowFixture fx;
        writeSettings(fx, true, true, true);
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png"}, {333, 250});
        Tmainform &m = fx.startActive();
        // The view gets its size before the picture arrives, so the first layout already works
        // with 784 x 493.
        fixView(m, 784, 493);
        QVERIFY(dropFiles(m.Box, {dir}));
        // The row's rectangle is in the coordinates of the list's viewport, which is why the click
        // goes there and not to the list itself.
        const QRect first = m.filListe->visualRect(m.filListe->model()->index(0, 0));
        clickOn(m.filListe->viewport(), {first.right() - 10, first.center().y()}); // on the name, clear of the tick
        QCOMPARE(m.Nummer, 0);
        // The figures in the table hold only for this outer size, so a view that came out
        // different is reported here rather than as a wrong place.
        QCOMPARE(m.Box->size(), QSize(784, 493));
        for (const QString &step : steps)
            QVERIFY2(perform(m, step), qPrintable(step));
        QCOMPARE(m.Image->geometry(), picture);
        QTEST(m.Procent, "procent");
        QTEST(m.zoomLabel->text(), "zoom");
        // The label must follow the size on screen, also where a step only chose a new percent.
        QCOMPARE(m.nuLabel->text(), QStringLiteral("Bredde: %1 Højde: %2").arg(picture.width()).arg(picture.height()));
        QCOMPARE(m.KeepSize, keepSize);
        QCOMPARE(m.Udfyld, fill);
        QCOMPARE(m.CheckBox->isChecked(), keepSize);
        QCOMPARE(m.CheckBox1->isChecked(), fill);
        // No row presses Ctrl+D twice, so its presence among the steps means the show is still
        // running at the end.
        QCOMPARE(m.slideshowRuns(), steps.contains("Ctrl+D"));
        QCOMPARE(fx.dialogs.boxes, QStringList{});
    }

    void zeroReferenceSizeDoesNotFail()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        fixBox(m, 350, 493);
        m.AkeepSize->run();
        // The reference size is cleared by hand after keep-size is off, so the proportional layout
        // meets a zero divisor. It must give an empty picture and 100 %. The slider agrees with
        // that percent: 100 div 25 = 4, and 4 x 25 = 100.
        m.w = 0;
        m.h = 0;
        m.LayoutPicture();
        QCOMPARE(m.Image->size(), QSize(0, 0));
        QCOMPARE(m.Procent, 100);
    }

    // A click on a button of the move grid moves the picture by the cleaned step; a diagonal
    // move sets the top first, then the left.
    void moving_data()
    {
        // The buttons run clockwise from 1, up, through 3, right, 5, down, and 7, left, with the
        // diagonals between them. Cleaning keeps the digits alone, and a field without any gives
        // 10. The field shows the cleaned text, not the number: "007" stays while the step is 7.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("cleaned");
        QTest::addColumn<QList<QPoint>>("places"); // each place it passes, from where it stood
        QTest::newRow("unit dropped") << "25px" << 3 << "25" << QList<QPoint>{{25, 0}};
        QTest::newRow("letters give 10") << "abc" << 5 << "10" << QList<QPoint>{{0, 10}};
        QTest::newRow("empty gives 10") << "" << 1 << "10" << QList<QPoint>{{0, -10}};
        QTest::newRow("sign dropped") << "-30" << 7 << "30" << QList<QPoint>{{-30, 0}};
        QTest::newRow("leading zeros") << "007" << 4 << "007" << QList<QPoint>{{0, 7}, {7, 7}};
        // A move by 0 leaves the position as it was, so no move event comes and the list of places
        // is empty.
        QTest::newRow("zero") << "0" << 8 << "0" << QList<QPoint>{};
        QTest::newRow("up-right") << "10" << 2 << "10" << QList<QPoint>{{0, -10}, {10, -10}};
        // The space goes with the other non-digits, leaving 1000. The picture may be moved wholly
        // out of the view: nothing clamps its place. The point between, 0, 1000, shows that the
        // top was set first.
        QTest::newRow("down-left") << "1 000" << 6 << "1000" << QList<QPoint>{{0, 1000}, {-1000, 1000}};
        QTest::newRow("up-left") << "10" << 8 << "10" << QList<QPoint>{{0, -10}, {-10, -10}};
    }
    void moving()
    {
        QFETCH(QString, field);
        QFETCH(int, button);
        QFETCH(QList<QPoint>, places);
        WindowFixture fx;
        writeSettings(fx, false, true, true);
        Tmainform &m = fx.start();
        fixView(m, 350, 493);
        // The starting place is taken after the view is fixed, since a layout could still move the
        // picture before that. It and the list are declared ahead of the watch, whose callback
        // refers to both.
        const QPoint before = m.Image->pos();
        QList<QPoint> passed;
        PlaceWatch watch(m.Image, [&] { passed.append(m.Image->pos() - before); });
        m.pixelEdit->setText(field);
        clickOn(m.SpeedButton[button]);
        QTEST(m.pixelEdit->text(), "cleaned");
        // The whole path is compared, so a diagonal made in one move, or with the left set first,
        // fails even if it ends at the right place.
        QCOMPARE(passed, places);
        // last() needs a non-empty list, so the row without moves compares with the zero point
        // instead.
        QCOMPARE(m.Image->pos() - before, places.isEmpty() ? QPoint() : places.last());
    }

    void tooLargeStepIsAConversionError()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        fixBox(m, 350, 493);
        // The largest 32-bit signed value is still accepted as a step; one more, 2147483648, is
        // not. click() fires a button directly, which works although fixBox has hidden both
        // panels.
        m.pixelEdit->setText("2147483647");
        m.SpeedButton[3]->click();
        QCOMPARE(m.flytPix, 2147483647);
        m.SpeedButton[9]->click(); // the centre button lays the picture out again
        // Taken only after the centre button has brought the picture back from the huge step, so
        // that the later comparisons start from an ordinary place.
        const QPoint before = m.Image->pos();
        m.pixelEdit->setText("x2147483648");
        m.SpeedButton[3]->click();
        // The error quotes the cleaned digits without the x, so cleaning comes before conversion,
        // and the field keeps the cleaned text. The stored step stays at the last good value and
        // the picture does not move.
        QCOMPARE(fx.dialogs.errors, QStringList{"'2147483648' is not a valid integer value."});
        QCOMPARE(m.pixelEdit->text(), QStringLiteral("2147483648"));
        QCOMPARE(m.flytPix, 2147483647);
        QCOMPARE(m.Image->pos(), before);
        // A good value afterwards works as usual, which shows that the error left nothing behind.
        m.pixelEdit->setText("10");
        m.SpeedButton[5]->click();
        QCOMPARE(m.Image->pos(), before + QPoint(0, 10));
        m.SpeedButton[9]->click();
        QCOMPARE(m.Image->pos(), before);
    }

    // Showing and hiding a side panel, by its buttons and the menu: the picture is laid out again
    // for the view's new size (a wide picture, fitted, follows the view's width).
    void panels_data()
    {
        // Each row changes exactly one panel. The control panel's menu item is named for what it
        // would do next, so its text in the step differs from its text afterwards; the file list's
        // item keeps one name and carries a tick instead.
        QTest::addColumn<bool>("fileList"); // as stored
        QTest::addColumn<bool>("controlPanel");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("fileListAfter");
        QTest::addColumn<bool>("controlPanelAfter");
        QTest::addColumn<QString>("item"); // the control panel's menu item after
        QTest::newRow("Filpanel hides the file list") << true << true << "click Button2" << false << true << "Skjul kontrolpanel";
        QTest::newRow("Filpanel shows it") << false << true << "click Button2" << true << true << "Skjul kontrolpanel";
        QTest::newRow("Vis filliste in the menu hides it")
            << true << false << "menu Vis filliste" << false << false << "Vis kontrolpanel";
        QTest::newRow("Vis filliste in the menu shows it")
            << false << false << "menu Vis filliste" << true << false << "Vis kontrolpanel";
        QTest::newRow("the menu shows the control panel")
            << true << false << "menu Vis kontrolpanel" << true << true << "Skjul kontrolpanel";
        QTest::newRow("the menu hides the control panel")
            << true << true << "menu Skjul kontrolpanel" << true << false << "Vis kontrolpanel";
        QTest::newRow("Luk panel hides the control panel")
            << false << true << "click Button3" << false << false << "Vis kontrolpanel";
    }
    void panels()
    {
        QFETCH(bool, fileList);
        QFETCH(bool, controlPanel);
        QFETCH(QString, step);
        QFETCH(bool, fileListAfter);
        QFETCH(bool, controlPanelAfter);
        WindowFixture fx;
        writeSettings(fx, fileList, controlPanel, false);
        // At 2:1 the picture is limited by the view's width, so a view made wider or narrower by a
        // panel must change its size as well.
        const QString dir = fx.makeFolder("pics", {"a.png"}, {800, 400});
        Tmainform &m = fx.startActive({dir});
        const int before = m.Box->width();
        // The place is checked before the step too, so a wrong start is not taken for a fault of
        // the panel change.
        QCOMPARE(m.Image->geometry(), fittedIn(m));
        QVERIFY2(perform(m, step), qPrintable(step));
        QCOMPARE(!m.leftPanel->isHidden(), fileListAfter);
        QCOMPARE(!m.rightPanel->isHidden(), controlPanelAfter);
        QTEST(m.Mkontrolpanel->text(), "item");
        QCOMPARE(m.Visilisten1->isChecked(), fileListAfter);
        const int panelsBefore = int(fileList) + int(controlPanel);
        const int panelsAfter = int(fileListAfter) + int(controlPanelAfter);
        // The count of panels differs by one in each row, so the two branches cover the table:
        // fewer panels must widen the view, more must narrow it.
        QVERIFY(panelsAfter < panelsBefore ? m.Box->width() > before : m.Box->width() < before);
        QCOMPARE(m.Image->geometry(), fittedIn(m));
    }

    // Full screen and back by the command, a double click on the picture, the button that also
    // hides both panels, and Escape; the picture is laid out for each new size.
    void fullScreen_data()
    {
        // Ctrl+F and the double click go both ways, Escape only leaves, and the Fuldskærm button
        // only enters. The button also hides both panels, and no way back brings them up again, so
        // the panels column depends on whether the button was used, not on the final window state.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("panels"); // both shown, as stored, or both hidden
        QTest::newRow("Escape in the normal state does nothing") << QStringList{"Esc"} << false << true;
        QTest::newRow("Ctrl+F: full screen, panels kept") << QStringList{"Ctrl+F"} << true << true;
        QTest::newRow("Ctrl+F again: back") << QStringList{"Ctrl+F", "Ctrl+F"} << false << true;
        QTest::newRow("Fuldskærm in the menu") << QStringList{"menu Fuldskærm"} << true << true;
        QTest::newRow("Escape leaves full screen") << QStringList{"Ctrl+F", "Esc"} << false << true;
        QTest::newRow("Escape leaves full screen while the slideshow runs")
            << QStringList{"Ctrl+D", "Ctrl+F", "Esc"} << false << true;
        QTest::newRow("a double click on the picture: full screen, panels kept")
            << QStringList{"double-click Image"} << true << true;
        QTest::newRow("a double click in full screen: back") << QStringList{"Ctrl+F", "double-click Image"} << false << true;
        QTest::newRow("a single click does nothing") << QStringList{"click Image"} << false << true;
        QTest::newRow("the Fuldskærm button: full screen, no panels") << QStringList{"click FullKnap"} << true << false;
        QTest::newRow("the Fuldskærm button in full screen: stays, no panels")
            << QStringList{"Ctrl+F", "click FullKnap"} << true << false;
        QTest::newRow("Escape after the Fuldskærm button: the panels stay hidden")
            << QStringList{"click FullKnap", "Esc"} << false << false;
        QTest::newRow("a double click after the Fuldskærm button: the panels stay hidden")
            << QStringList{"click FullKnap", "double-click Image"} << false << false;
    }
    void fullScreen()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, full);
        QFETCH(bool, panels);
        WindowFixture fx;
        // The view is not fixed in this test: it has to grow and shrink with the window for the
        // layout to have something to follow.
        writeSettings(fx, true, true, false);
        const QString dir = fx.makeFolder("pics", {"a.png", "b.png"}, {800, 400});
        Tmainform &m = fx.startActive({dir});
        for (const QString &step : steps)
            QVERIFY2(perform(m, step), qPrintable(step));
        // The program's own flag, the real window state and the tick in the menu are kept
        // separately, so they are compared one by one.
        QCOMPARE(m.FullScreen, full);
        QCOMPARE(m.isFullScreen(), full);
        QCOMPARE(m.Mfuldscreen->isChecked(), full);
        QCOMPARE(!m.leftPanel->isHidden(), panels);
        QCOMPARE(!m.rightPanel->isHidden(), panels);
        QCOMPARE(m.Mkontrolpanel->text(), panels ? QStringLiteral("Skjul kontrolpanel") : QStringLiteral("Vis kontrolpanel"));
        QCOMPARE(m.Visilisten1->isChecked(), panels);
        QCOMPARE(m.Image->geometry(), fittedIn(m));
        // Escape ends full screen but not the show, so a show started in the steps must still run
        // here.
        QCOMPARE(m.slideshowRuns(), steps.contains("Ctrl+D"));
        // None of the steps may change the picture; the first click of a double click counts too.
        QCOMPARE(m.Nummer, 0);
    }

    // After the Fuldskærm button and a way back, the menu brings the control panel back.
    void controlPanelBackAfterFullScreenButton()
    {
        WindowFixture fx;
        writeSettings(fx, true, true, false);
        const QString dir = fx.makeFolder("pics", {"a.png"}, {800, 400});
        Tmainform &m = fx.startActive({dir});
        // The last step finds the menu item by its text, so it also needs the button to have
        // renamed the item to its "Vis" form when it hid the panel.
        for (const char *step : {"click FullKnap", "Esc", "menu Vis kontrolpanel"})
            QVERIFY2(perform(m, step), step);
        QVERIFY(!m.FullScreen);
        // The menu brings back its own panel alone; the file list stays hidden.
        QVERIFY(m.leftPanel->isHidden());
        QVERIFY(!m.rightPanel->isHidden());
        QCOMPARE(m.Mkontrolpanel->text(), QStringLiteral("Skjul kontrolpanel"));
        QCOMPARE(m.Image->geometry(), fittedIn(m));
    }
};

// Widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(TestView)
#include "tst_view.moc"
