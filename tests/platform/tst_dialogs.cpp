#include "platform/dialogs.h"

#include <QTest>

// The open dialog's filter text in Qt's terms. The dialog itself, as the program opens it, is
// checked in tst_browse.
class TestDialogs : public QObject {
    Q_OBJECT
private slots:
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

QTEST_GUILESS_MAIN(TestDialogs)
#include "tst_dialogs.moc"
