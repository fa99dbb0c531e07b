/*
 * Checks the caption FolderCaption gives for a path, on folders that really exist, since the same
 * form of path gives an empty text when its folder is missing. The tree is built once and made the
 * current folder before the first row runs, so that relative rows resolve there. Each row then
 * puts the temporary path in place of "@" and compares one result.
 */
#include "MenuFiler/foldercaption.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Paths are given with "@" for a temporary folder holding Fotos/Ferie, Fotos/Ferie.2018 and
// Fotos/Påske; relative paths are taken from that folder.
class TestFolderCaption : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char *sub : {"Fotos/Ferie", "Fotos/Ferie.2018", "Fotos/Påske"})
            QVERIFY(QDir(m_dir.path()).mkpath(QString::fromUtf8(sub)));
        // Noted before the change below, as the current folder belongs to the whole process.
        m_oldCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    // Leaves the temporary folder before m_dir removes it.
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }

    void folderCaption_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("caption");
        QTest::newRow("folder") << "@/Fotos/Ferie" << "Ferie";
        QTest::newRow("trailing slash") << "@/Fotos/Ferie/" << "Ferie";
        QTest::newRow("doubled trailing slash") << "@/Fotos/Ferie//" << "Ferie";
        QTest::newRow("doubled inner slash") << "@//Fotos//Ferie" << "Ferie";
        QTest::newRow("danish letters") << "@/Fotos/Påske" << "Påske";
        // Ferie.2018 is a real folder, yet the caption is its parent's: the dot decides, not the
        // disk.
        QTest::newRow("dot in the name counts as a file") << "@/Fotos/Ferie.2018" << "Fotos";
        QTest::newRow("file stands for its folder") << "@/Fotos/a.jpg" << "Fotos";
        QTest::newRow("hidden name counts as a file") << "@/Fotos/.skjult" << "Fotos";
        QTest::newRow("missing folder") << "@/Fotos/Vinter" << "";
        QTest::newRow("file in a missing folder") << "@/Vinter/a.jpg" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("relative without slash") << "Fotos" << "Fotos";
        QTest::newRow("relative file without slash") << "a.jpg" << "";
        QTest::newRow("relative path") << "Fotos/Ferie" << "Ferie";
    }

    void folderCaption()
    {
        QFETCH(QString, path);
        QFETCH(QString, caption);
        // Rows without "@", such as "/" and "a.jpg", pass through unchanged.
        path.replace(QLatin1Char('@'), m_dir.path());
        QCOMPARE(FolderCaption(path), caption);
    }

private:
    QTemporaryDir m_dir;
    QString m_oldCurrent;
};

QTEST_GUILESS_MAIN(TestFolderCaption)
#include "tst_foldercaption.moc"
