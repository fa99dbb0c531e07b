#include "common/fixture.h"
#include "platform/commands.h"
#include "platform/errors.h"
#include "platform/updown.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

// The command layer and the up-down buttons that the window's controls are bound to.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void commandRunsUpdateBeforeExecute()
    {
        RecordingDialogs rec;
        CommandList list(nullptr);
        Command *c = list.add("Atest", "Test");
        bool allowed = false;
        int executed = 0;
        c->onUpdate = [&] { c->setEnabled(allowed); };
        c->onExecute = [&] { ++executed; };
        c->setEnabled(true);
        QVERIFY(!c->run()); // update disables it first
        QCOMPARE(executed, 0);
        allowed = true;
        QVERIFY(c->run());
        QCOMPARE(executed, 1);
        c->onExecute = [] { throw ConvertError::notInteger("q"); };
        c->run();
        QCOMPARE(rec.errors, QStringList{"'q' is not a valid integer value."});
    }

    void boundTickBoxFollowsAndRuns()
    {
        CommandList list(nullptr);
        Command *c = list.add("Atick", "Tick");
        c->setCheckable(true);
        bool state = false;
        c->onExecute = [&] { state = !state; };
        c->onUpdate = [&] { c->setChecked(state); };
        QCheckBox box;
        box.setCheckable(true);
        c->bind(&box);
        QCOMPARE(box.text(), QStringLiteral("Tick"));
        c->setBoundTick(&box, true); // a change from the program counts as a click
        QVERIFY(state);
        QVERIFY(box.isChecked());
        c->setBoundTick(&box, true); // no change, no run
        QVERIFY(state);
        box.click();
        QVERIFY(!state);
        QVERIFY(!box.isChecked());
        c->setEnabled(false);
        QVERIFY(!box.isEnabled());
    }

    void upDownClampsAndWritesTheField()
    {
        QLineEdit edit;
        UpDown up(&edit, 1, 60, 1, 5, nullptr);
        QCOMPARE(edit.text(), QStringLiteral("5"));
        edit.setText("abc"); // the field takes any text
        up.setPosition(5);   // same position: the field is left alone
        QCOMPARE(edit.text(), QStringLiteral("abc"));
        up.setPosition(99);
        QCOMPARE(edit.text(), QStringLiteral("60"));
        up.setPosition(0);
        QCOMPARE(edit.text(), QStringLiteral("1"));
        edit.setText("30");
        up.stepBy(1); // a click starts from what the field holds
        QCOMPARE(edit.text(), QStringLiteral("31"));
        up.stepBy(-100);
        QCOMPARE(up.position(), 1);
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
