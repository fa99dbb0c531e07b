/*
 * Checks the table of picture kinds against texts that list the same kinds again: the open
 * dialog's filter, the desktop file, the fuzz build's CMake list and the fuzz script. The three
 * files are read from the source tree through sourceFile(), and what a regular expression finds in
 * them is compared as a set with extensions() or with the table's media types. A kind added to the
 * table alone therefore fails here until the other lists have it too.
 */
#include "browse/folderrules.h"
#include "picture/picturekinds.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QString sourceFile(const QString &relative)
{
    QFile f(QStringLiteral(VISMORA_SOURCE_DIR "/") + relative);
    // A file that can't be opened gives an empty text; the callers' patterns then find nothing and
    // their checks fail.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QSet<QString> extensions()
{
    QSet<QString> out;
    for (const PictureKind &k : pictureKinds())
        out.insert(QString::fromLatin1(k.extension));
    return out;
}

} // namespace

// The table of picture kinds against everything outside C++ that lists them too.
class TestPictureKinds : public QObject {
    Q_OBJECT
private slots:
    void tenKindsListedByExtension()
    {
        QCOMPARE(extensions(), (QSet<QString>{"bmp", "jpg", "ico", "gif", "png", "jpeg", "tif", "tiff", "emf", "wmf"}));
        for (const PictureKind &k : pictureKinds()) {
            QVERIFY(FolderRules::isPictureName(("a." + QByteArray(k.extension).toUpper()).constData()));
            // Compares addresses, so the lookup must return the table's own entry and not an equal
            // copy.
            QCOMPARE(pictureKind(QString::fromLatin1(k.extension)), &k);
        }
        // The mere beginning of "jpeg" is no match.
        QCOMPARE(pictureKind(QStringLiteral("jpe")), nullptr);
    }

    void openDialogFilterAsTheWindowDefinitionHasIt()
    {
        QCOMPARE(openDialogFilter(),
                 QStringLiteral(" Alle (*.*)| *.*|GIF Image (*.gif)|*.gif|Portable Network Graphics (*.png)|*.png|"
                                "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|"
                                "TIFF Images (*.tif)|*.tif|TIFF Images (*.tiff)|*.tiff|Icons (*.ico)|*.ico|"
                                "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf"));
    }

    void desktopFileOffersEveryMediaType()
    {
        const QString desktop = sourceFile(QStringLiteral("desktop/dk.vismora.Vismora.desktop"));
        // Without the multiline option ^ and $ would match only at the ends of the whole text, not
        // at those of one line.
        const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^MimeType=(.*)$"),
                                                                QRegularExpression::MultilineOption)
                                                 .match(desktop);
        QVERIFY2(line.hasMatch(), "no MimeType= line in the desktop file");
        const QStringList listed = line.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QSet<QString> expected;
        for (const PictureKind &k : pictureKinds())
            for (const QString &type : QString::fromLatin1(k.mediaTypes).split(QLatin1Char(';')))
                expected.insert(type);
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()), expected);
        QCOMPARE(listed.size(), expected.size()); // each once
    }

    void fuzzTargetsCoverEveryKind()
    {
        const QRegularExpressionMatch cmake = QRegularExpression(QStringLiteral("set\\(VISMORA_FUZZ_PICTURE_KINDS ([^)]*)\\)"))
                                                  .match(sourceFile(QStringLiteral("fuzz/CMakeLists.txt")));
        QVERIFY(cmake.hasMatch());
        // Only blanks split the list: a line break inside the parentheses would stay part of a
        // name and fail the comparison.
        const QStringList kinds = cmake.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(QSet<QString>(kinds.begin(), kinds.end()), extensions());

        QSet<QString> script;
        // Each word that begins with picture_ counts, wherever it stands in the script:
        // picture_png gives png.
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\\bpicture_(\\w+)"))
                                                 .globalMatch(sourceFile(QStringLiteral("scripts/fuzz.sh")));
        while (it.hasNext())
            script.insert(it.next().captured(1));
        QCOMPARE(script, extensions());
    }
};

QTEST_GUILESS_MAIN(TestPictureKinds)
#include "tst_picturekinds.moc"
