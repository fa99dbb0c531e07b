/*
 * Checks what assistive technology is told about the controls of the main window, by asking Qt's
 * accessible interfaces rather than the widgets' own properties. One test sweeps the window for
 * controls and wants a name and a description on those it selects, a table pins the exact Danish
 * names, and the last test checks that names follow a changing caption or label. Each test, and
 * each row of the table, starts its own window through WindowFixture.
 */
#include "app/mainform.h"
#include "common/fixture.h"
#include "platform/commands.h"
#include "platform/updown.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// A widget without an accessible interface gives an empty string, so it fails the checks for
// non-empty text instead of crashing them.
QString accessibleText(QWidget *w, QAccessible::Text which)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(which) : QString();
}

} // namespace

// What a screen reader hears for each control of the main window.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void everyControlHasNameAndDescription()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        const QList<QWidget *> all = m.findChildren<QWidget *>();
        int checked = 0;
        for (QWidget *w : all) {
            // The tested kinds are buttons, line edits, sliders, combo boxes, item views and the
            // UpDown control; labels and plain containers are passed over. A control without an
            // object name is skipped too, unless it sits directly inside an UpDown.
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                                 || qobject_cast<QAbstractSlider *>(w) || qobject_cast<QComboBox *>(w)
                                 || qobject_cast<QAbstractItemView *>(w) || qobject_cast<UpDown *>(w);
            // Parts of composite Qt widgets (scroll bars, the drop-down's popup) speak for their owner.
            if (!control || (w->objectName().isEmpty() && !qobject_cast<UpDown *>(w->parentWidget())))
                continue;
            ++checked;
            QVERIFY2(!accessibleText(w, QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(!accessibleText(w, QAccessible::Description).isEmpty(), qPrintable(w->objectName()));
        }
        // Guards against an empty pass: if the filter above matched little or nothing, the loop
        // would succeed without having tested anything.
        QVERIFY(checked >= 20);
    }

    void names_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("list") << "filListe" << "Billeder i mappen";
        QTest::newRow("seconds") << "Edit" << "Vis hvert billede i sekunder";
        QTest::newRow("zoom") << "ZoomBar" << "Zoom";
        QTest::newRow("step") << "pixelEdit" << "Flyt pixels";
        QTest::newRow("up") << "SpeedButton1" << "Flyt op";
        QTest::newRow("up right") << "SpeedButton2" << "Flyt op til højre";
        QTest::newRow("right") << "SpeedButton3" << "Flyt til højre";
        QTest::newRow("down right") << "SpeedButton4" << "Flyt ned til højre";
        QTest::newRow("down") << "SpeedButton5" << "Flyt ned";
        QTest::newRow("down left") << "SpeedButton6" << "Flyt ned til venstre";
        QTest::newRow("left") << "SpeedButton7" << "Flyt til venstre";
        QTest::newRow("up left") << "SpeedButton8" << "Flyt op til venstre";
        QTest::newRow("again") << "SpeedButton9" << "Placer billedet igen";
        QTest::newRow("full screen") << "FullKnap" << "Fuldskærm";
        QTest::newRow("keep size") << "CheckBox" << "Bevar billedstørrelse";
    }

    void names()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        WindowFixture fx;
        Tmainform &m = fx.start();
        auto *w = m.findChild<QWidget *>(control);
        QVERIFY(w);
        // A caption's "&" key mark may be part of the reported name, so it is taken out before
        // comparing.
        QCOMPARE(accessibleText(w, QAccessible::Name).remove(QLatin1Char('&')), name);
    }

    void namesFollowCaptionsAndLabels()
    {
        WindowFixture fx;
        // The pictures are made 40 by 30, the numbers the size label must announce further down.
        const QString folder = fx.makeFolder("pics", {"a.png", "b.png"}, {40, 30});
        Tmainform &m = fx.start({folder});
        QCOMPARE(accessibleText(m.Button1, QAccessible::Name).remove('&'), QStringLiteral("Start diasshow"));
        // Running the action changes the button's caption from start to stop, and the accessible
        // name has to change with it.
        m.Ashow->run();
        QCOMPARE(accessibleText(m.Button1, QAccessible::Name).remove('&'), QStringLiteral("Stop diasshow"));
        m.ShowPicture(1);
        // The label's name is its current text, so it carries the size of the picture shown, while
        // the description stays fixed and says what the numbers mean.
        QCOMPARE(accessibleText(m.opLabel, QAccessible::Name), QStringLiteral("Bredde: 40 Højde: 30"));
        QCOMPARE(accessibleText(m.opLabel, QAccessible::Description), QStringLiteral("Oprindelig billedstørrelse"));
        // On Linux a drop-down is announced by its current entry, with the description saying what it is.
        QCOMPARE(accessibleText(m.designBox, QAccessible::Name), m.designBox->currentText());
        QCOMPARE(accessibleText(m.designBox, QAccessible::Description), QStringLiteral("Vælg programmets udseende"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
