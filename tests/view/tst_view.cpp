#include "app/mainform.h"
#include "common/fixture.h"
#include "platform/commands.h"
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

// The view's outer size is set directly so that the worked figures can be checked.
class TestView : public QObject {
    Q_OBJECT

    void fixBox(Tmainform &m, int bw, int bh)
    {
        m.leftPanel->hide();
        m.rightPanel->hide();
        m.Box->setFixedSize(bw, bh);
        m.resize(qMax(bw, 700), qMax(bh, 600));
        QTest::qWait(1);
    }

private slots:
    void boxHasTwoPixelFrame()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        QCOMPARE(m.Box->frameWidth(), 2);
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
        m.AkeepSize->run(); // off: proportional
        QVERIFY(!m.KeepSize);
        m.ShowPicture(0);
        QCOMPARE(m.Image->geometry(), QRect(4, 124, 326, 245));
        QCOMPARE(m.nuLabel->text(), QStringLiteral("Bredde: 326 Højde: 245"));
        QCOMPARE(m.opLabel->text(), QStringLiteral("Bredde: 4000 Højde: 3000"));
        // The slider moved from 4 to 1, so its change handler made the percent 25.
        QCOMPARE(m.ZoomBar->value(), 1);
        QCOMPARE(m.Procent, 25);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 25%"));
        // Laid out again with the slider already at 1: the fit's own percent stays.
        m.LayoutPicture();
        QCOMPARE(m.Procent, 8);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 25%"));
        // "+" from 8 gives 33 and sizes the picture by it, keeping its place.
        typeChar(m, '+');
        QCOMPARE(m.Procent, 33); // the slider already stood at 1 (33 div 25): no handler ran
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 33%"));
        QCOMPARE(m.Image->geometry(), QRect(4, 124, 1320, 990));
    }

    void keepSizeFillAndZoom()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png"}, {333, 250});
        Tmainform &m = fx.start();
        fixBox(m, 784, 493);
        m.OpenFolder(dir);
        m.ShowPicture(0);
        QVERIFY(m.KeepSize);
        QCOMPARE(m.Image->geometry(), QRect(225, 121, 333, 250));
        QCOMPARE(m.Procent, 100);
        // Fill: the client area, whatever the proportions.
        pressKey(m, Qt::Key_T, Qt::ControlModifier);
        QVERIFY(m.Udfyld);
        QVERIFY(!m.KeepSize);
        QVERIFY(!m.CheckBox->isChecked());
        QVERIFY(m.CheckBox1->isChecked());
        QCOMPARE(m.Image->geometry(), QRect(0, 0, 780, 489));
        QCOMPARE(m.Procent, 0);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: Tilpasset"));
        // Realiser in fill mode keeps the stretched size.
        m.realiserKnap->click();
        QCOMPARE(m.Image->size(), QSize(780, 489));
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: Tilpasset"));
        // "+" in fill mode gives 25 and sizes by it while fill stays on.
        typeChar(m, '+');
        QCOMPARE(m.Procent, 25);
        QVERIFY(m.Udfyld);
        QCOMPARE(m.Image->size(), QSize(83, 62));
        QCOMPARE(m.Image->pos(), QPoint(0, 0));
        // Back to keep-size; dragging the slider only chooses, Realiser applies.
        pressKey(m, Qt::Key_B, Qt::ControlModifier);
        QVERIFY(m.KeepSize);
        QVERIFY(!m.Udfyld);
        m.ZoomBar->setValue(8);
        QCOMPARE(m.Procent, 200);
        QCOMPARE(m.zoomLabel->text(), QStringLiteral("Zoom: 200%"));
        QCOMPARE(m.Image->size(), QSize(333, 250));
        const QPoint place = m.Image->pos();
        m.realiserKnap->click();
        QCOMPARE(m.Image->size(), QSize(666, 500));
        QCOMPARE(m.Image->pos(), place);
        QCOMPARE(m.nuLabel->text(), QStringLiteral("Bredde: 666 Højde: 500"));
        typeChar(m, '-');
        QCOMPARE(m.Procent, 175);
        QCOMPARE(m.Image->size(), QSize(582, 437));
        // Centre keeps the size.
        pressKey(m, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(m.Image->geometry(), QRect(101, 28, 582, 437));
        // Locked during the slideshow.
        m.Timer.setEnabled(true);
        typeChar(m, '+');
        QCOMPARE(m.Procent, 175);
        m.Timer.setEnabled(false);
    }

    void zeroReferenceSizeDoesNotFail()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        fixBox(m, 350, 493);
        m.AkeepSize->run();
        m.w = 0;
        m.h = 0;
        m.LayoutPicture();
        QCOMPARE(m.Image->size(), QSize(0, 0));
        QCOMPARE(m.Procent, 100);
    }

    void moving_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("cleaned");
        QTest::addColumn<QPoint>("moved");
        QTest::newRow("unit dropped") << "25px" << 3 << "25" << QPoint(25, 0);
        QTest::newRow("letters give 10") << "abc" << 5 << "10" << QPoint(0, 10);
        QTest::newRow("empty gives 10") << "" << 1 << "10" << QPoint(0, -10);
        QTest::newRow("sign dropped") << "-30" << 7 << "30" << QPoint(-30, 0);
        QTest::newRow("leading zeros") << "007" << 4 << "007" << QPoint(7, 7);
        QTest::newRow("zero") << "0" << 8 << "0" << QPoint(0, 0);
        QTest::newRow("up-right") << "10" << 2 << "10" << QPoint(10, -10);
        QTest::newRow("down-left") << "1 000" << 6 << "1000" << QPoint(-1000, 1000);
    }
    void moving()
    {
        QFETCH(QString, field);
        QFETCH(int, button);
        WindowFixture fx;
        Tmainform &m = fx.start();
        fixBox(m, 350, 493);
        const QPoint before = m.Image->pos();
        m.pixelEdit->setText(field);
        m.SpeedButton[button]->click();
        QTEST(m.pixelEdit->text(), "cleaned");
        QFETCH(QPoint, moved);
        QCOMPARE(m.Image->pos() - before, moved);
    }

    void tooLargeStepIsAConversionError()
    {
        WindowFixture fx;
        Tmainform &m = fx.start();
        fixBox(m, 350, 493);
        m.pixelEdit->setText("2147483647");
        m.SpeedButton[3]->click();
        QCOMPARE(m.flytPix, 2147483647);
        m.SpeedButton[9]->click(); // the centre button lays the picture out again
        const QPoint before = m.Image->pos();
        m.pixelEdit->setText("x2147483648");
        m.SpeedButton[3]->click();
        QCOMPARE(fx.dialogs.errors, QStringList{"'2147483648' is not a valid integer value."});
        QCOMPARE(m.pixelEdit->text(), QStringLiteral("2147483648"));
        QCOMPARE(m.flytPix, 2147483647);
        QCOMPARE(m.Image->pos(), before);
        m.pixelEdit->setText("10");
        m.SpeedButton[5]->click();
        QCOMPARE(m.Image->pos(), before + QPoint(0, 10));
        m.SpeedButton[9]->click();
        QCOMPARE(m.Image->pos(), before);
    }

    void panelsAndFullScreen()
    {
        WindowFixture fx;
        const QString dir = fx.makeFolder("pics", {"a.png"}, {800, 600});
        Tmainform &m = fx.start();
        m.OpenFolder(dir);
        m.AkeepSize->run(); // proportional, so the picture follows the view
        m.ShowPicture(0);
        m.rightPanel->hide();
        m.leftPanel->show();
        m.LayoutPicture();
        const int withPanel = m.Image->width();
        m.AvisPanel->run();
        QVERIFY(m.leftPanel->isHidden());
        QVERIFY(m.Image->width() > withPanel);
        m.ActionList->updateAll();
        QVERIFY(!m.AvisPanel->isChecked());
        m.Button2->click();
        QVERIFY(!m.leftPanel->isHidden());
        m.ActionList->updateAll();
        QVERIFY(m.AvisPanel->isChecked());
        // The control panel item names what it will do next.
        m.Mkontrolpanel->trigger();
        QVERIFY(!m.rightPanel->isHidden());
        QCOMPARE(m.Mkontrolpanel->text(), QStringLiteral("Skjul kontrolpanel"));
        m.Button3->click();
        QVERIFY(m.rightPanel->isHidden());
        QCOMPARE(m.Mkontrolpanel->text(), QStringLiteral("Vis kontrolpanel"));
        // Escape outside full screen does nothing.
        typeChar(m, 27);
        QVERIFY(!m.FullScreen);
        m.AFullScreen->run();
        QVERIFY(m.FullScreen);
        QVERIFY(m.isFullScreen());
        QVERIFY(!m.leftPanel->isHidden()); // panels keep their state
        m.Timer.setEnabled(true); // Escape works during the slideshow too
        typeChar(m, 27);
        m.Timer.setEnabled(false);
        QVERIFY(!m.FullScreen);
        QVERIFY(!m.isFullScreen());
        m.FullKnap->click();
        QVERIFY(m.FullScreen);
        QVERIFY(m.leftPanel->isHidden());
        QVERIFY(m.rightPanel->isHidden());
        m.FullKnap->click(); // again: stays in full screen
        QVERIFY(m.FullScreen);
        emit m.Image->doubleClicked();
        QVERIFY(!m.FullScreen);
        QVERIFY(m.leftPanel->isHidden()); // leaving does not bring the panels back
    }
};

QTEST_MAIN(TestView)
#include "tst_view.moc"
