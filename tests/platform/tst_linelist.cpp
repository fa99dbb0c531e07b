/*
 * Checks the text files that hold one item per line, from bytes to list and back. A byte-order
 * mark picks UTF-8 or UTF-16 when reading; the rows without one are read as Windows-1252. Writing
 * prefers Windows-1252 without a mark and goes over to UTF-8 with one when a character has no such
 * byte or the first line would look like a mark. The encode() test checks both directions for its
 * rows, and the last test goes through real files and their errors.
 */
#include "platform/errors.h"
#include "platform/linelist.h"
#include "common/fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// text followed by the escape of one byte that is no UTF-8
QString escaped(const char16_t *text, unsigned char byte)
{
    // Byte 0xF8 becomes U+DCF8: the byte is added to 0xDC00, which gives a lone surrogate that
    // valid text can't contain.
    return QString::fromUtf16(text) + QChar(char16_t(0xDC00 + byte));
}
} // namespace

class TestLineList : public QObject {
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // A line end closes its line rather than starting a new one, so no empty item follows "b".
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("lf and cr") << QByteArray("a\nb\rc") << QStringList{"a", "b", "c"};
        QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("cp1252") << QByteArray("\xe6\xf8\xe5 \x80\r\n") << QStringList{QString::fromUtf8("æøå €")};
        QTest::newRow("utf8 bom") << QByteArray("\xef\xbb\xbf\xe2\x98\x83\r\n") << QStringList{QString::fromUtf8("☃")};
        // The length is given because the text would otherwise end at the first zero byte. The
        // literal is split so that the a isn't read as a further hex digit of the escape before
        // it.
        QTest::newRow("utf16le bom") << QByteArray("\xff\xfe" "a\0\r\0\n\0b\0", 10) << QStringList{"a", "b"};
        QTest::newRow("utf16be bom") << QByteArray("\xfe\xff\0a\0\n", 6) << QStringList{"a"};
        // Only the first mark is one; a second is the text's own character.
        QTest::newRow("utf8 doubled bom") << QByteArray("\xef\xbb\xbf\xef\xbb\xbfx") << QStringList{QString(QChar(0xFEFF)) + "x"};
        QTest::newRow("utf16le doubled bom") << QByteArray("\xff\xfe\xff\xfex\0", 6) << QStringList{QString(QChar(0xFEFF)) + "x"};
        // A stored path with a byte that is no UTF-8 keeps it, as the path decoder holds it.
        QTest::newRow("utf8 with a byte that is no utf8")
            << QByteArray("\xef\xbb\xbf/ferie\xe6\r\n\xc3\xb8\xf8\r\n") << QStringList{heldName("/ferie\xe6"), escaped(u"ø", 0xF8)};
        // ED B3 B8 spells U+DCF8, which is also the escape of byte F8. Taken as that character it
        // would be written back as one byte instead of three.
        QTest::newRow("utf8 with a cut sequence and an encoded surrogate")
            << QByteArray("\xef\xbb\xbf\xe2\x82\r\n\xed\xb3\xb8") << QStringList{heldName("\xe2\x82"), heldName("\xed\xb3\xb8")};
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(LineList::decode(bytes), lines);
    }

    void encode_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringList{"10", "0"} << QByteArray("10\r\n0\r\n");
        QTest::newRow("danish in cp1252") << QStringList{QString::fromUtf8("Højde")} << QByteArray("H\xf8jde\r\n");
        QTest::newRow("euro in cp1252") << QStringList{QString::fromUtf8("€")} << QByteArray("\x80\r\n");
        // One character outside Windows-1252 turns the whole file to UTF-8, so the ø, which has a
        // byte of its own there, is written as two.
        QTest::newRow("outside cp1252 goes utf8")
            << QStringList{"a", QString::fromUtf8("ø☃")} << QByteArray("\xef\xbb\xbf" "a\r\n\xc3\xb8\xe2\x98\x83\r\n");
        // An empty list gives an empty file, without a mark.
        QTest::newRow("empty") << QStringList{} << QByteArray();
        // In Windows-1252 these first lines would read back as a byte-order mark.
        QTest::newRow("first line like a utf16 mark goes utf8")
            << QStringList{QString::fromUtf8("ÿþ1"), "2"} << QByteArray("\xef\xbb\xbf\xc3\xbf\xc3\xbe" "1\r\n2\r\n");
        // In Windows-1252 these three characters are the bytes EF BB BF, the UTF-8 mark itself;
        // read back, the line would be just "x".
        QTest::newRow("first line like a utf8 mark goes utf8")
            << QStringList{QString::fromUtf8("ï»¿x")} << QByteArray("\xef\xbb\xbf\xc3\xaf\xc2\xbb\xc2\xbfx\r\n");
        // A mark counts only at the very start of the file, so FE FF on the second line does no
        // harm.
        QTest::newRow("mark-like bytes later stay cp1252")
            << QStringList{"a", QString::fromUtf8("þÿ")} << QByteArray("a\r\n\xfe\xff\r\n");
        // The escapes of a path that is no UTF-8 have no Windows-1252 byte; in UTF-8 each is
        // written as the byte it stands for.
        QTest::newRow("path byte that is no utf8 written as itself")
            << QStringList{"Jet", heldName("/home/ferie\xe6"), escaped(u"æ", 0xE6)}
            << QByteArray("\xef\xbb\xbfJet\r\n/home/ferie\xe6\r\n\xc3\xa6\xe6\r\n");
    }
    void encode()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, bytes);
        QCOMPARE(LineList::encode(lines), bytes);
        QCOMPARE(LineList::decode(bytes), lines);
    }

    void fileRoundTripAndErrors()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.txt");
        const QStringList lines{"Jet", QString::fromUtf8("/home/å/照片"), "-1"};
        LineList::write(path, lines);
        QCOMPARE(LineList::read(path), lines);
        QCOMPARE(LineList::at(lines, 2), QStringLiteral("-1"));
        try {
            // Three lines have the indexes 0 to 2, so 3 is the first one out of range.
            LineList::at(lines, 3);
            QFAIL("no error");
        } catch (const ListIndexError &e) {
            QCOMPARE(e.message(), QStringLiteral("List index out of bounds (3)"));
        }
        QVERIFY_THROWS_EXCEPTION(FileOpenError, LineList::read(dir.filePath("missing.txt")));
        // Missing parent folders are an error; write() isn't expected to create them.
        QVERIFY_THROWS_EXCEPTION(FileCreateError, LineList::write(dir.filePath("no/such/folder.txt"), lines));
        // A failed write leaves the old file whole.
        {
            const FileModesApply modes;
            // Without write permission on the folder, an existing file in it could still be
            // overwritten in place. The error expected here therefore means that write() has to
            // create a new file in the folder before it touches the old one.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            QVERIFY_THROWS_EXCEPTION(FileCreateError, LineList::write(path, {"other"}));
            // Given back so that the temporary folder can be emptied and removed at the end.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        QCOMPARE(LineList::read(path), lines);
    }
};

QTEST_GUILESS_MAIN(TestLineList)
#include "tst_linelist.moc"
