/*
 * Checks the view's placing and sizing arithmetic as pure functions, without opening a window.
 * Each row of the first table holds a state before, a step written as text, an outer and a client
 * size, and the state expected after; one test slot turns the text into a ViewRules call and
 * compares the result. The second table checks the size a ShownSize request gives for a picture's
 * natural size, and when two requests count as equal. Qt Test pairs each test slot with the slot
 * of the same name ending in _data, and the fetched column names and types must match those
 * declared there.
 */
#include "picture/shownsize.h"
#include "view/viewstate.h"

#include <QTest>

// Lets Qt Test carry a ViewState in its table columns. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ViewState)

namespace {

// A state at a picture of w x h shown at left, top in width x height, with the rest given.
ViewState state(int w, int h, int procent, int slider, QRect picture, bool keepSize = false, bool udfyld = false,
                const QString &zoomText = QStringLiteral("Zoom: 100%"),
                const QString &sizeText = QStringLiteral("Bredde: Højde:"))
{
    // The default size text has no numbers in it, so an expected state that keeps the default says
    // that the step leaves the size label alone.
    ViewState s;
    s.w = w;
    s.h = h;
    s.procent = procent;
    s.slider = slider;
    s.keepSize = keepSize;
    s.udfyld = udfyld;
    s.zoomText = zoomText;
    s.sizeText = sizeText;
    s.left = picture.x();
    s.top = picture.y();
    s.width = picture.width();
    s.height = picture.height();
    return s;
}

QString sizeText(int width, int height)
{
    // Gives the label expected after a step that writes the size. The wording has to match the
    // rules' own text exactly, since it becomes part of the expected state.
    return QStringLiteral("Bredde: %1 Højde: %2").arg(width).arg(height);
}

} // namespace

// The view's rules without a window: the worked figures of the layout, the zoom, the slider,
// the centre command and the moves, each row a step from one state to the next.
class TestViewState : public QObject {
    Q_OBJECT

private slots:
    void steps_data()
    {
        // The values streamed into each row below must follow this column order.
        QTest::addColumn<ViewState>("before");
        QTest::addColumn<QString>("step"); // layout, zoom, +, -, slider N, centre, move DX DY STEP
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<ViewState>("after");
        // The client area is 4 less than the outer size each way, so a rule that used the wrong
        // one of the two would give different figures.
        const QSize view(784, 493), inner(780, 489);
        const QRect designed(3, 3, 160, 60);

        // Left is (784 - 333) / 2 = 225 and top is (493 - 250) / 2 = 121, with halves dropped.
        // Centring on the client area would give 223, 119 instead.
        QTest::newRow("keep size: natural size, centred on the outer size")
            << state(333, 250, 100, 4, designed, true) << "layout" << view << inner
            << state(333, 250, 100, 4, {225, 121, 333, 250}, true, false, "Zoom: 100%", sizeText(333, 250));
        // Plain centring would put the left edge at (784 - 1600) / 2 = -408; a negative place
        // becomes 0.
        QTest::newRow("keep size larger than the view: placed at 0, 0")
            << state(1600, 1200, 100, 4, designed, true) << "layout" << view << inner
            << state(1600, 1200, 100, 4, {0, 0, 1600, 1200}, true, false, "Zoom: 100%", sizeText(1600, 1200));
        QTest::newRow("keep size after fill: the slider back at 4 runs its rule, the label follows")
            << state(333, 250, 0, 1, {0, 0, 780, 489}, true, false, "Zoom: Tilpasset") << "layout" << view << inner
            << state(333, 250, 100, 4, {225, 121, 333, 250}, true, false, "Zoom: 100%", sizeText(333, 250));
        // A margin of 8 leaves a width of 326, and the height is 326 * 3 / 4 = 244.5, rounded to
        // 245. The fit's own percent is 8, but moving the slider to 1 overwrites it with 1 * 25.
        // The fitted size stays, so percent and size no longer agree.
        QTest::newRow("fitted 4000x3000 into 334x493: the slider moving from 4 to 1 makes the percent 25")
            << state(4000, 3000, 100, 4, designed) << "layout" << QSize(334, 493) << QSize(330, 489)
            << state(4000, 3000, 25, 1, {4, 124, 326, 245}, false, false, "Zoom: 25%", sizeText(326, 245));
        // Same fit as the row above, but the slider does not move, so nothing replaces the 8 and
        // the zoom label keeps its old 25%.
        QTest::newRow("fitted again with the slider already at 1: the fit's own percent stays")
            << state(4000, 3000, 25, 1, {4, 124, 326, 245}, false, false, "Zoom: 25%") << "layout"
            << QSize(334, 493) << QSize(330, 489)
            << state(4000, 3000, 8, 1, {4, 124, 326, 245}, false, false, "Zoom: 25%", sizeText(326, 245));
        // A natural size of 0 x 0 gives no ratio to fit by, so percent and slider keep 100 and 4.
        QTest::newRow("fitted, no picture yet: an empty control in the middle at 100 %")
            << state(0, 0, 100, 4, designed) << "layout" << QSize(350, 493) << QSize(346, 489)
            << state(0, 0, 100, 4, {175, 246, 0, 0}, false, false, "Zoom: 100%", sizeText(0, 0));
        // Fill sets the percent to 0 and takes the client area, not the outer size. The slider
        // going from 4 to 1 is what brings the Tilpasset label.
        QTest::newRow("fill: the client area whatever the proportions")
            << state(333, 250, 100, 4, {225, 121, 333, 250}, false, true) << "layout" << view << inner
            << state(333, 250, 0, 1, {0, 0, 780, 489}, false, true, "Zoom: Tilpasset", sizeText(780, 489));
        QTest::newRow("fill with the slider already at 1 leaves the label as it stood")
            << state(333, 250, 25, 1, {0, 0, 83, 62}, false, true, "Zoom: 25%") << "layout" << view << inner
            << state(333, 250, 0, 1, {0, 0, 780, 489}, false, true, "Zoom: 25%", sizeText(780, 489));

        // The percent is 0 in fill mode, so sizing by it would shrink the picture to nothing.
        QTest::newRow("Realiser in fill mode keeps the stretched size")
            << state(333, 250, 0, 1, {0, 0, 780, 489}, false, true, "Zoom: Tilpasset") << "zoom" << view << inner
            << state(333, 250, 0, 1, {0, 0, 780, 489}, false, true, "Zoom: Tilpasset", sizeText(780, 489));
        // The slider moves before the size is worked out: 25 % of 4000 x 3000 is 1000 x 750, where
        // 8 % would have given 320 x 240.
        QTest::newRow("Realiser at a fitted 8 %: the slider moving to 1 makes the percent 25")
            << state(4000, 3000, 8, 4, {4, 124, 326, 245}) << "zoom" << view << inner
            << state(4000, 3000, 25, 1, {4, 124, 1000, 750}, false, false, "Zoom: 25%", sizeText(1000, 750));
        // One slider step is 25 percent, so 8 gives 200.
        QTest::newRow("slider dragged to 8 only chooses: the percent and label follow, the size stays")
            << state(333, 250, 100, 4, {225, 121, 333, 250}, true) << "slider 8" << view << inner
            << state(333, 250, 200, 8, {225, 121, 333, 250}, true, false, "Zoom: 200%");
        QTest::newRow("Realiser then doubles the picture from its place")
            << state(333, 250, 200, 8, {225, 121, 333, 250}, true, false, "Zoom: 200%") << "zoom" << view << inner
            << state(333, 250, 200, 8, {225, 121, 666, 500}, true, false, "Zoom: 200%", sizeText(666, 500));
        QTest::newRow("slider in fill mode only writes Tilpasset")
            << state(333, 250, 0, 1, {0, 0, 780, 489}, false, true, "Zoom: 25%") << "slider 6" << view << inner
            << state(333, 250, 0, 6, {0, 0, 780, 489}, false, true, "Zoom: Tilpasset");
        QTest::newRow("slider set beyond its range clamps to 20")
            << state(333, 250, 100, 4, designed) << "slider 99" << view << inner
            << state(333, 250, 500, 20, designed, false, false, "Zoom: 500%");
        // The 0 is first raised to 1, where the slider already stands. Were the rule to run, the
        // percent would go from 8 to 25.
        QTest::newRow("slider set where it stands runs no rule")
            << state(333, 250, 8, 1, designed, false, false, "Zoom: 25%") << "slider 0" << view << inner
            << state(333, 250, 8, 1, designed, false, false, "Zoom: 25%");

        // 8 + 25 = 33, which still belongs to slider 1, so no slider move pulls the percent back
        // to 25.
        QTest::newRow("+ from 8 gives 33 and sizes by it, keeping the place (slider already at 1)")
            << state(4000, 3000, 8, 1, {4, 124, 326, 245}, false, false, "Zoom: 25%") << "+" << view << inner
            << state(4000, 3000, 33, 1, {4, 124, 1320, 990}, false, false, "Zoom: 33%", sizeText(1320, 990));
        // Sizes drop their fraction: 333 * 0.25 = 83.25 gives 83, and 62.5 gives 62. The slider
        // stays at 1 yet the label changes, so this step writes the label without needing a slider
        // move.
        QTest::newRow("+ in fill mode gives 25 and sizes by it while fill stays on")
            << state(333, 250, 0, 1, {0, 0, 780, 489}, false, true, "Zoom: Tilpasset") << "+" << view << inner
            << state(333, 250, 25, 1, {0, 0, 83, 62}, false, true, "Zoom: 25%", sizeText(83, 62));
        // 333 * 1.75 = 582.75 gives 582: fractions are cut off here, unlike the fitted layout,
        // which rounds 244.5 up to 245.
        QTest::newRow("- from 200 gives 175")
            << state(333, 250, 200, 8, {225, 121, 666, 500}, true, false, "Zoom: 200%") << "-" << view << inner
            << state(333, 250, 175, 7, {225, 121, 582, 437}, true, false, "Zoom: 175%", sizeText(582, 437));
        QTest::newRow("- from 25 wraps to 500")
            << state(100, 80, 25, 1, {0, 0, 25, 20}, false, false, "Zoom: 25%") << "-" << view << inner
            << state(100, 80, 500, 20, {0, 0, 500, 400}, false, false, "Zoom: 500%", sizeText(500, 400));
        QTest::newRow("+ from 500 wraps to 25")
            << state(100, 80, 500, 20, {0, 0, 500, 400}, false, false, "Zoom: 500%") << "+" << view << inner
            << state(100, 80, 25, 1, {0, 0, 25, 20}, false, false, "Zoom: 25%", sizeText(25, 20));

        // (784 - 582) / 2 = 101 and (493 - 437) / 2 = 28, again from the outer size.
        QTest::newRow("centre keeps the size")
            << state(333, 250, 175, 7, {225, 121, 582, 437}) << "centre" << view << inner
            << state(333, 250, 175, 7, {101, 28, 582, 437});
        QTest::newRow("centre of a picture larger than the view: its corner at 0, 0")
            << state(333, 250, 500, 20, {-40, 300, 1665, 1250}) << "centre" << view << inner
            << state(333, 250, 500, 20, {0, 0, 1665, 1250});

        QTest::newRow("move down-left by 1000")
            << state(40, 30, 100, 4, {10, 10, 40, 30}) << "move -1 1 1000" << view << inner
            << state(40, 30, 100, 4, {-990, 1010, 40, 30});
        // 10 + 2147483647 passes the largest 32-bit value, and taking off 2^32 leaves -2147483639.
        QTest::newRow("move right by the largest step wraps as 32-bit places do")
            << state(40, 30, 100, 4, {10, 10, 40, 30}) << "move 1 0 2147483647" << view << inner
            << state(40, 30, 100, 4, {-2147483639, 10, 40, 30});
    }

    void steps()
    {
        QFETCH(ViewState, before);
        QFETCH(QString, step);
        QFETCH(QSize, outer);
        QFETCH(QSize, client);
        QFETCH(ViewState, after);
        // Steps with arguments carry them after the name, parted by single spaces: "move 1 0 5"
        // means DX 1, DY 0, STEP 5.
        const QStringList words = step.split(QLatin1Char(' '));
        ViewState got;
        // Steps without arguments are compared whole, the others by their first word. Only the
        // layout takes both sizes and centring takes the outer one; for the other steps these
        // columns are just filler.
        if (step == "layout")
            got = ViewRules::laidOut(before, outer, client);
        else if (step == "zoom")
            got = ViewRules::zoomed(before);
        else if (step == "+")
            got = ViewRules::zoomedIn(before);
        else if (step == "-")
            got = ViewRules::zoomedOut(before);
        else if (words.first() == "slider")
            got = ViewRules::sliderSet(before, words.at(1).toInt());
        else if (step == "centre")
            got = ViewRules::centred(before, outer);
        else if (words.first() == "move")
            got = ViewRules::moved(before, words.at(1).toInt(), words.at(2).toInt(), words.at(3).toInt());
        else
            QFAIL("unknown step");
        // Both states are printed in full, so a failing row shows where they differ.
        QVERIFY2(got == after, qPrintable(QStringLiteral("\n   got:      %1\n   expected: %2").arg(describe(got), describe(after))));
    }

    // How large a decoder must make a picture: the fit is the layout's own, margin and single
    // precision included, so a reduced decode is never smaller than what is painted.
    void shownSize_data()
    {
        QTest::addColumn<ShownSize>("shown");
        QTest::addColumn<ShownSize>("same"); // made apart from shown
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("expected");
        // The 7 x 7 given to the second request must count for nothing, because a natural request
        // has no size of its own.
        QTest::newRow("natural: as stored") << ShownSize() << ShownSize::fromParts(ShownSize::Mode::Natural, {7, 7})
                                            << QSize(4000, 3000) << QSize(4000, 3000);
        QTest::newRow("exact: the stretched view, whatever the picture")
            << ShownSize::exactly(QSize(50, 150)) << ShownSize::exactly(QSize(50, 150)) << QSize(4000, 3000)
            << QSize(50, 150);
        // These are the figures of the 334 x 493 layout row above; the two must change together.
        QTest::newRow("fitted: width limits, 244.5 rounds to 245 in single precision")
            << ShownSize::fittedInto(QSize(334, 493)) << ShownSize::fittedInto(QSize(334, 493)) << QSize(4000, 3000)
            << QSize(326, 245);
        // The height limits here: 1080 - 8 = 1072, and half of that is 536.
        QTest::newRow("fitted: a tall picture in a wide view")
            << ShownSize::fittedInto(QSize(1920, 1080)) << ShownSize::fittedInto(QSize(1920, 1080))
            << QSize(3000, 6000) << QSize(536, 1072);
        // The width becomes 20 - 8 = 12, which scales the height to 0.00012; it is raised to 1 so
        // that the picture does not vanish.
        QTest::newRow("fitted: never below one pixel") << ShownSize::fittedInto(QSize(20, 20))
                                                        << ShownSize::fittedInto(QSize(20, 20)) << QSize(100'000, 1)
                                                        << QSize(12, 1);
    }
    void shownSize()
    {
        QFETCH(ShownSize, shown);
        QFETCH(ShownSize, same);
        QFETCH(QSize, natural);
        QFETCH(QSize, expected);
        QCOMPARE(shown.of(natural), expected);
        // Equal to the same request made anew, and to nothing that differs in one part.
        QCOMPARE(shown, same);
        // Picks a mode that is sure to differ from the row's own: Exact for a fitted request,
        // Fitted for the other two.
        const ShownSize::Mode otherMode =
            shown.mode() == ShownSize::Mode::Fitted ? ShownSize::Mode::Exact : ShownSize::Mode::Fitted;
        QVERIFY(!(shown == ShownSize::fromParts(otherMode, shown.size())));
        if (shown.isNatural())
            return; // a size is no part of it
        // Width and height are changed one at a time, so an equality that overlooked either of
        // them would fail.
        QVERIFY(!(shown == ShownSize::fromParts(shown.mode(), shown.size() + QSize(1, 0))));
        QVERIFY(!(shown == ShownSize::fromParts(shown.mode(), shown.size() + QSize(0, 1))));
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestViewState)
#include "tst_viewstate.moc"
