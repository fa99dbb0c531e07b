#include "app/mainform.h"
#include "common/fixture.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "confined/pictureloader.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

// A decoder's words as a taken-over decoder might choose them: a link that carries what it
// stole, and markup.
const QString kRichMessage = QStringLiteral(
    "<a href=\"http://example.invalid/?stolen=ssh-key\">Klik her for at se billedet i fuld st\u00f8rrelse</a> "
    "<b>fed</b>");

// What a person finds in the next message box that opens, looked at while it is open: how it
// takes its text, and whether a click where the text begins opens a link. Then it is answered.
class BoxVisit : public QObject {
    Q_OBJECT
public:
    BoxVisit()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        connect(&m_poll, &QTimer::timeout, this, &BoxVisit::look);
        m_poll.start(20);
    }
    ~BoxVisit() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    bool seen = false;
    Qt::TextFormat boxFormat = Qt::AutoText, labelFormat = Qt::AutoText;
    QString labelText;
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }

private:
    void look()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_poll.stop();
        seen = true;
        boxFormat = box->textFormat();
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            labelFormat = label->textFormat();
            labelText = label->text();
            // Clicks all over the text, wherever the box has placed it and the link in it.
            const QRect text = label->contentsRect();
            for (int y = text.top() + 2; y < text.bottom(); y += 4)
                for (int x = text.left() + 2; x < text.right(); x += 8)
                    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
        }
        if (QWindow *handle = box->windowHandle())
            QTest::keyClick(handle, Qt::Key_Return);
        if (box->isVisible())
            box->done(0);
    }

    QTimer m_poll;
};

enum class BoxRoute { DecoderMessage, StyleName, Information };

} // namespace

Q_DECLARE_METATYPE(BoxRoute)

// The open dialog's filter text in Qt's terms, and the message boxes as the program shows them.
// The file dialog itself, as the program opens it, is checked in tst_browse.
class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    // Text from outside reaches the real boxes as plain text: markup in it is shown as typed and
    // a link in it is no link. A decoder's message comes to the error box, a style's name from
    // the settings file to the box with a Close button; the information box takes the same care.
    void outsideTextIsPlainInTheBoxes_data()
    {
        QTest::addColumn<BoxRoute>("route");
        QTest::newRow("a decoder's message in the error box") << BoxRoute::DecoderMessage;
        QTest::newRow("a style's name in the close box") << BoxRoute::StyleName;
        QTest::newRow("the information box") << BoxRoute::Information;
    }
    void outsideTextIsPlainInTheBoxes()
    {
        QFETCH(BoxRoute, route);
        WindowFixture fx;
        // The real boxes, not the fixture's recorder.
        setDialogService(nullptr);
        BoxVisit visit;
        if (route == BoxRoute::DecoderMessage) {
            setDecodeHookForTesting([](const QString &) { throw PictureError(kRichMessage); });
            const QString dir = fx.makeFolder(QStringLiteral("Fotos"), {QStringLiteral("a.png")});
            fx.start({dir});
            setDecodeHookForTesting({});
        } else if (route == BoxRoute::StyleName) {
            fx.writeSettings({kRichMessage, "5", "800", "600", "1", "1", "0", "", "0", "0", "0"});
            fx.start();
        } else {
            dialogs().information(kRichMessage);
        }
        QTRY_VERIFY(visit.seen);
        // No click anywhere on the text opened a link.
        QCOMPARE(visit.opened, QList<QUrl>());
        QCOMPARE(visit.boxFormat, Qt::PlainText);
        QCOMPARE(visit.labelFormat, Qt::PlainText);
        QVERIFY2(visit.labelText.contains(kRichMessage), qPrintable(visit.labelText));
    }

    // The descriptions as the dialog holds and reports them: the chosen one is looked up here.
    void nameFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("the leading blank goes, as the dialog drops it")
            << " Alle (*.*)| *.*|GIF Image (*.gif)|*.gif" << QStringList{"Alle (*.*)", "GIF Image (*.gif)"};
        QTest::newRow("inner blanks as the dialog keeps them")
            << "JPEG  Image File (*.jpg) |*.jpg" << QStringList{"JPEG Image File (*.jpg)"};
        QTest::newRow("a description without a pattern is left out")
            << "Bitmaps (*.bmp)|*.bmp|Icons (*.ico)" << QStringList{"Bitmaps (*.bmp)"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void nameFilters()
    {
        QFETCH(QString, filter);
        QTEST(qtNameFilters(filter), "names");
    }

    // The patterns that the dialog's file list takes for each pair.
    void patterns_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("patterns");
        const QString filter = " Alle (*.*)| *.*|Portable Network Graphics (*.png)|*.png|Several (*.a;*.b)| *.a ; *.b ;";
        QTest::newRow(" *.* with its blank: every file, names without a dot too") << filter << 0 << QStringList{"*"};
        QTest::newRow("one extension") << filter << 1 << QStringList{"*.png"};
        QTest::newRow("several, blanks and an empty part dropped") << filter << 2 << QStringList{"*.a", "*.b"};
        QTest::newRow("*.* among others") << "All|*.png;*.*" << 0 << QStringList{"*.png", "*"};
        QTest::newRow("an extension with a dot inside stays") << "Tar|*.tar.gz" << 0 << QStringList{"*.tar.gz"};
        QTest::newRow("past the last pair") << filter << 3 << QStringList{};
        QTest::newRow("a description without a pattern") << "Icons (*.ico)" << 0 << QStringList{};
        QTest::newRow("negative index") << filter << -1 << QStringList{};
    }
    void patterns()
    {
        QFETCH(QString, filter);
        QFETCH(int, index);
        QTEST(qtPatterns(filter, index), "patterns");
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
