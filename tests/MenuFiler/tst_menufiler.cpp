/*
 * Exercises TReopenFiler, a list of caption and name records with a maximum, kept in a text file
 * of lines: the maximum, the count, then a caption line and a name line per record. Tests fill a
 * list by insertion or from bytes written to m_file, act on it, and compare records, counts, file
 * bytes or error texts. Insertion puts a record first, so lists are built from last to first. The
 * item type has to be set before inserting made-up names, because a new list takes existing files
 * only. Loads are tried both raising errors and reporting them through a text.
 */
#include "MenuFiler/menufiler.h"
#include "platform/errors.h"
#include "platform/linelist.h"
#include "common/fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Records as "caption|name", which compares and prints well.
QStringList flat(const TReopen &records)
{
    // A record with neither caption nor name comes out as a bare "|", which the expected lists
    // below use for padding.
    QStringList out;
    for (const TReopenRec &r : records)
        out << r.Caption + QLatin1Char('|') + r.Filnavn;
    return out;
}

// The marker keeps a file that cannot be opened apart from an empty one when a comparison fails.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// The error a load raised, by kind, or the empty text.
QString loadError(TReopenFiler &f)
{
    // Handlers are tried in order, so the two precise kinds stand before VismoraError. An
    // exception of another kind is not caught here and fails the calling test.
    try {
        f.HentReopenFiler();
    } catch (const ConvertError &e) {
        return QStringLiteral("convert: ") + e.message();
    } catch (const ListIndexError &e) {
        return QStringLiteral("index: ") + e.message();
    } catch (const VismoraError &e) {
        return QStringLiteral("other: ") + e.message();
    }
    return QString();
}

// An item file holding the maximum, a count and the "caption|name" pairs given.
QByteArray itemFile(int maximum, int count, const QStringList &pairs)
{
    // The count is given apart from the pairs, so a test can claim more records than it supplies,
    // such as 2000000000.
    QStringList lines{QString::number(maximum), QString::number(count)};
    for (const QString &p : pairs)
        lines << p.section(QLatin1Char('|'), 0, 0) << p.section(QLatin1Char('|'), 1);
    return LineList::encode(lines);
}

// Turns "/A" into "c/A|/A", the form flat gives, so the rows of insertItem can list names alone.
QStringList names(const QStringList &list)
{
    QStringList out;
    for (const QString &n : list)
        out << QStringLiteral("c") + n + QLatin1Char('|') + n;
    return out;
}

} // namespace

// One temporary folder serves all the tests, and files other than m_file stay in it from one test
// to the next.
class TestMenuFiler : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so no row sees an item file left by the
    // one before.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("reopendir.txt"));
        QFile::remove(m_file);
    }

    void createdEmpty()
    {
        TReopenFiler f;
        // The default maximum of 10 is relied on further down, where a test inserts or saves
        // without setting one.
        QCOMPARE(f.Filantal(), 10);
        QCOMPARE(f.Antal(), 0);
        // With this default type, InsertItem refuses names that are not existing files.
        QCOMPARE(f.Itemtype(), itFil);
        QCOMPARE(f.Breaktype(), mbNone);
        QVERIFY(f.Itemfile().isEmpty());
        QVERIFY(!f.MainItem());
        QVERIFY(!f.OnKlik());
        QVERIFY(!f.MedMenuStreg());
        QVERIFY(!f.OnlyOneImageIndex());
    }

    // Inserting into a list loaded from a file; captions are "c" + name.
    void insertItem_data()
    {
        QTest::addColumn<int>("itemtype");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<QStringList>("after");

        const QStringList ten{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"};
        // /A is taken out of its second place and put first, so the count stays 3.
        QTest::newRow("known name moves to the front")
            << int(itBibliotek) << 10 << QStringList{"/B", "/A", "/C"} << QStringList{"/A"}
            << QStringList{"/A", "/B", "/C"};
        // Names are compared exactly, as Linux tells such files apart.
        QTest::newRow("names differing in case are two")
            << int(itBibliotek) << 10 << QStringList{"/x/A"} << QStringList{"/x/a"}
            << QStringList{"/x/a", "/x/A"};
        QTest::newRow("a trailing slash makes another name")
            << int(itBibliotek) << 10 << QStringList{"/x/A"} << QStringList{"/x/A/"}
            << QStringList{"/x/A/", "/x/A"};
        // Inserting /A removes the first /A, leaving /B, /A, and then puts the new one in front.
        // The later repeat survives, so a list loaded with repeats is not cleared of them by one
        // insertion.
        QTest::newRow("only the first repeat is removed")
            << int(itBibliotek) << 10 << QStringList{"/A", "/B", "/A"} << QStringList{"/A"}
            << QStringList{"/A", "/B", "/A"};
        // The list grows to eleven for a moment, and the oldest, /10, falls off the end.
        QTest::newRow("an eleventh drops the last")
            << int(itBibliotek) << 10 << ten << QStringList{"/11"}
            << QStringList{"/11", "/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9"};
        // Unlike itFil, this type does not look at the disk. The empty name was inserted last and
        // therefore stands first.
        QTest::newRow("missing folder and empty name are inserted")
            << int(itBibliotek) << 10 << QStringList{} << QStringList{"/no/such/folder", ""}
            << QStringList{"", "/no/such/folder"};
        // Repeats are removed for itBibliotek but not for itAndet.
        QTest::newRow("other text may repeat")
            << int(itAndet) << 10 << QStringList{} << QStringList{"x", "x"}
            << QStringList{"x", "x"};
        // Loading keeps all five records in spite of the maximum 3; only the insertion cuts. Six
        // records, /new and /1 to /5, become /new, /1, /2.
        QTest::newRow("a longer loaded list is cut to the maximum")
            << int(itBibliotek) << 3 << QStringList{"/1", "/2", "/3", "/4", "/5"}
            << QStringList{"/new"} << QStringList{"/new", "/1", "/2"};
        QTest::newRow("maximum 0 keeps the list empty")
            << int(itBibliotek) << 0 << QStringList{} << QStringList{"/A", "/B"} << QStringList{};
        // The loaded x goes as well: an insertion under a maximum below 1 empties a list that held
        // records.
        QTest::newRow("negative maximum keeps the list empty")
            << int(itAndet) << -3 << QStringList{"x"} << QStringList{"y"} << QStringList{};
    }

    void insertItem()
    {
        QFETCH(int, itemtype);
        QFETCH(int, maximum);
        QFETCH(QStringList, before);
        QFETCH(QStringList, inserted);
        QFETCH(QStringList, after);

        writeBytes(m_file, itemFile(maximum, int(before.size()), names(before)));
        TReopenFiler f;
        // The type is not stored in the item file, so it has to be set on each new object before
        // inserting.
        f.setItemtype(TItemtype(itemtype));
        f.setItemfile(m_file);
        f.HentReopenFiler();
        // Shows that the load itself neither cut nor reordered the list, so a difference below
        // comes from the insertions.
        QCOMPARE(flat(f.records()), names(before));
        for (const QString &n : inserted)
            f.InsertItem(n, QStringLiteral("c") + n);
        QCOMPARE(flat(f.records()), names(after));
        QCOMPARE(f.Antal(), after.size());
    }

    // Files only: a folder, a missing path and the empty name are not files.
    void insertItemTestsFiles_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("existing file") << "file" << true;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("empty name") << "" << false;
    }

    void insertItemTestsFiles()
    {
        QFETCH(QString, what);
        QFETCH(bool, inserted);
        // Stays empty for the last row, which tests the empty name.
        QString path;
        if (what == QLatin1String("file")) {
            path = m_dir.filePath(QStringLiteral("a.jpg"));
            writeBytes(path, "x");
        } else if (what == QLatin1String("folder")) {
            // The folder has a dot in its name, so a check that went by the look of the name would
            // take it for a file.
            path = m_dir.filePath(QStringLiteral("sub.d"));
            QVERIFY(QDir().mkpath(path));
        } else if (what == QLatin1String("missing")) {
            path = m_dir.filePath(QStringLiteral("gone.jpg"));
        }
        TReopenFiler f;
        // The first record names no existing file and could not be inserted as itFil. Changing the
        // type afterwards leaves it in the list.
        f.setItemtype(itAndet);
        f.InsertItem(QStringLiteral("/old"), QStringLiteral("old"));
        f.setItemtype(itFil);
        f.InsertItem(path, QStringLiteral("new"));
        // A refused name changes nothing: the old record keeps its place.
        const QStringList expected = inserted ? QStringList{"new|" + path, "old|/old"}
                                              : QStringList{"old|/old"};
        QCOMPARE(flat(f.records()), expected);
    }

    void setAntal_data()
    {
        QTest::addColumn<int>("antal");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("pads with empty records") << 4 << QStringList{"a|/a", "b|/b", "|", "|"};
        QTest::newRow("cuts") << 1 << QStringList{"a|/a"};
        QTest::newRow("zero") << 0 << QStringList{};
        QTest::newRow("negative empties") << -5 << QStringList{};
        // The two records are kept and MaxAntal - 2 empty ones follow, which makes exactly
        // MaxAntal. Without the cap, this call would ask for two billion records.
        QTest::newRow("a huge count is capped")
            << 2000000000 << QStringList{"a|/a", "b|/b"} + QStringList(TReopenFiler::MaxAntal - 2, "|");
    }

    void setAntal()
    {
        QFETCH(int, antal);
        QFETCH(QStringList, after);
        TReopenFiler f;
        f.setItemtype(itAndet);
        // /b goes in first and is pushed to second place by /a, giving a, b.
        f.InsertItem(QStringLiteral("/b"), QStringLiteral("b"));
        f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        f.setAntal(antal);
        QCOMPARE(flat(f.records()), after);
        QCOMPARE(f.Antal(), after.size());
    }

    // The list is Sommer|/f/Sommer, Jul|/f/Jul, Sommer|/g/Sommer, |.
    void deleteItem_data()
    {
        QTest::addColumn<QString>("by");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("after");

        const QStringList all{"Sommer|/f/Sommer", "Jul|/f/Jul", "Sommer|/g/Sommer", "|"};
        QTest::newRow("name") << "name" << "/f/Jul" << 0
                              << QStringList{"Sommer|/f/Sommer", "Sommer|/g/Sommer", "|"};
        // Differs from /f/Jul in one letter's case and so removes nothing.
        QTest::newRow("unknown name") << "name" << "/f/jul" << 0 << all;
        // An empty name is no special case: it matches the fourth record, whose name is empty.
        QTest::newRow("empty name") << "name" << "" << 0 << all.mid(0, 3);
        // Two records carry this caption; the one from /g stays.
        QTest::newRow("caption removes the first only")
            << "caption" << "Sommer" << 0 << QStringList{"Jul|/f/Jul", "Sommer|/g/Sommer", "|"};
        QTest::newRow("unknown caption") << "caption" << "Vinter" << 0 << all;
        QTest::newRow("null caption is the empty caption") << "null caption" << "" << 0
                                                           << all.mid(0, 3);
        QTest::newRow("position 0") << "index" << "" << 0 << all.mid(1);
        QTest::newRow("last position") << "index" << "" << 3 << all.mid(0, 3);
        // Positions outside 0 to Antal - 1 are ignored and raise no error. Antal is 4 here, so 3
        // is the last that removes something.
        QTest::newRow("position past the end") << "index" << "" << 5 << all;
        QTest::newRow("position at Antal") << "index" << "" << 4 << all;
        QTest::newRow("position -1") << "index" << "" << -1 << all;
    }

    void deleteItem()
    {
        QFETCH(QString, by);
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QStringList, after);

        TReopenFiler f;
        f.setItemtype(itAndet);
        // Built from last to first, so this empty record ends at position 3.
        f.InsertItem(QString(), QString());
        f.InsertItem(QStringLiteral("/g/Sommer"), QStringLiteral("Sommer"));
        f.InsertItem(QStringLiteral("/f/Jul"), QStringLiteral("Jul"));
        f.InsertItem(QStringLiteral("/f/Sommer"), QStringLiteral("Sommer"));
        // The type of the argument picks the removal: a QString is a name, a char16_t pointer a
        // caption and an int a position. The temporary string behind c_str() lives until the call
        // returns, and the cast gives the null pointer the caption's type.
        if (by == QLatin1String("name"))
            f.DeleteItem(text);
        else if (by == QLatin1String("caption"))
            f.DeleteItem(text.toStdU16String().c_str());
        else if (by == QLatin1String("null caption"))
            f.DeleteItem(static_cast<const char16_t *>(nullptr));
        else
            f.DeleteItem(index);
        QCOMPARE(flat(f.records()), after);
        QCOMPARE(f.Antal(), after.size());
    }

    // Each way of writing the argument reaches the removal it stands for.
    void deleteItemOverloads()
    {
        // Captions and names are crossed, giving X|Y, Y|X, so that removing "X" by caption and by
        // name leaves different records. Were a literal such as u"X" to reach the QString
        // overload, the wrong record would go without any error.
        auto make = [] {
            auto f = std::make_unique<TReopenFiler>();
            f->setItemtype(itAndet);
            f->InsertItem(QStringLiteral("X"), QStringLiteral("Y"));
            f->InsertItem(QStringLiteral("Y"), QStringLiteral("X"));
            return f;
        };
        auto byCaption = make();
        byCaption->DeleteItem(u"X");
        QCOMPARE(flat(byCaption->records()), QStringList{"Y|X"});
        auto byName = make();
        byName->DeleteItem(QStringLiteral("X"));
        QCOMPARE(flat(byName->records()), QStringList{"X|Y"});
        auto byIndex = make();
        byIndex->DeleteItem(1);
        QCOMPARE(flat(byIndex->records()), QStringList{"X|Y"});
    }

    void getCaption_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::newRow("first") << 0 << "b";
        QTest::newRow("last") << 1 << "a";
        // Positions outside the list give an empty caption, where a plain index into the records
        // would be out of range.
        QTest::newRow("-1") << -1 << "";
        QTest::newRow("Antal") << 2 << "";
    }

    void getCaption()
    {
        QFETCH(int, index);
        QFETCH(QString, caption);
        TReopenFiler f;
        f.setItemtype(itAndet);
        f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        // Inserted last, so b is at position 0 and a at position 1.
        f.InsertItem(QStringLiteral("/b"), QStringLiteral("b"));
        QCOMPARE(f.GetCaption(index), caption);
    }

    void saveBytes_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("before"); // the file there before, if not null

        // The lines take 4, 3, 8, 17, 5 and 8 bytes with their CR LF, 45 in all. The last line is
        // ended too.
        QTest::newRow("worked example, 45 bytes")
            << 10 << QStringList{"Sommer|C:\\Fotos\\Sommer", "Jul|D:\\Jul"}
            << QByteArray("10\r\n2\r\nSommer\r\nC:\\Fotos\\Sommer\r\nJul\r\nD:\\Jul\r\n") << QByteArray();
        QTest::newRow("empty list, 7 bytes") << 10 << QStringList{} << QByteArray("10\r\n0\r\n") << QByteArray();
        QTest::newRow("linux paths")
            << 10 << QStringList{"Sommer|/home/a/Fotos/Sommer"}
            << QByteArray("10\r\n1\r\nSommer\r\n/home/a/Fotos/Sommer\r\n") << QByteArray();
        // While every character fits Windows-1252, the file is written in it without a mark: Æ is
        // the byte C6 and ø is F8.
        QTest::newRow("danish letters stay one byte each")
            << 5 << QStringList{QStringLiteral("Ærø|/Fotos/Ærø")}
            << QByteArray("5\r\n1\r\n\xC6r\xF8\r\n/Fotos/\xC6r\xF8\r\n") << QByteArray();
        // Both lines are written although blank. Leaving one out would shift every later record by
        // a line when read back.
        QTest::newRow("empty caption and name") << 10 << QStringList{"|"}
                                                << QByteArray("10\r\n1\r\n\r\n\r\n") << QByteArray();
        QTest::newRow("negative maximum written back") << -1 << QStringList{}
                                                       << QByteArray("-1\r\n0\r\n") << QByteArray();
        // The ë alone would fit the code page, but the Greek letters do not, and one such
        // character turns the whole file to UTF-8. The literal is split after the mark because the
        // digits of "10" would otherwise be read as part of the escape \xBF.
        QTest::newRow("outside the code page: UTF-8 with a byte-order mark")
            << 10 << QStringList{QStringLiteral("Zoë|/Ελλάδα")}
            << QByteArray("\xEF\xBB\xBF" "10\r\n1\r\nZo\xC3\xAB\r\n/\xCE\x95\xCE\xBB\xCE\xBB"
                          "\xCE\xAC\xCE\xB4\xCE\xB1\r\n") << QByteArray();
        // A folder from an old Latin-1 disk: its byte E6 is no UTF-8 and is written as itself.
        QTest::newRow("a name that is no UTF-8 keeps its byte")
            << 10 << QStringList{heldName("ferie\xE6|/Fotos/ferie\xE6")}
            << QByteArray("\xEF\xBB\xBF" "10\r\n1\r\nferie\xE6\r\n/Fotos/ferie\xE6\r\n") << QByteArray();
        // The whole file is compared, so any of the 5000 old bytes left behind the new 7 would
        // show.
        QTest::newRow("a longer file is replaced")
            << 10 << QStringList{} << QByteArray("10\r\n0\r\n") << QByteArray(5000, 'z');
    }

    void saveBytes()
    {
        QFETCH(int, maximum);
        QFETCH(QStringList, records);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, before);

        // A null array means that no file is there before; an empty one would create an empty
        // file.
        if (!before.isNull())
            writeBytes(m_file, before);
        TReopenFiler f;
        f.setItemtype(itAndet);
        // Walks the row backwards, as the record inserted last comes first in the file.
        for (auto it = records.crbegin(); it != records.crend(); ++it)
            f.InsertItem(it->section(QLatin1Char('|'), 1), it->section(QLatin1Char('|'), 0, 0));
        // Set after the insertions, so that these run under the default maximum and are not cut to
        // the row's own.
        f.setFilantal(maximum);
        f.setItemfile(m_file);
        f.GemReopenFiler();
        QCOMPARE(readBytes(m_file), bytes);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        QTest::newRow("danish") << QStringLiteral("Æbler på Ærø") << QStringLiteral("/Fotos/Æbler på Ærø");
        QTest::newRow("greek and japanese") << QStringLiteral("Ελλάδα") << QStringLiteral("/写真/東京");
        // Such a character takes two QString units and four bytes in UTF-8, so handling the units
        // one by one would break it.
        QTest::newRow("outside the basic plane") << QStringLiteral("Fest 🎉") << QStringLiteral("/Fest 🎉");
        // The euro sign is byte 80 in Windows-1252 but has no place in Latin-1, so this row tells
        // the two apart.
        QTest::newRow("euro sign in the code page") << QStringLiteral("€ 100") << QStringLiteral("/€");
        // In the code page the byte E6 would be the letter æ. The name has to come back as the
        // stray byte, or it would no longer lead to the folder on disk.
        QTest::newRow("a byte that is no UTF-8") << heldName("ferie\xE6") << heldName("/Fotos/ferie\xE6");
    }

    void roundTrip()
    {
        QFETCH(QString, caption);
        QFETCH(QString, name);
        {
            // This object is gone before g is made, so g can get the records only from the file.
            TReopenFiler f;
            f.setItemtype(itBibliotek);
            f.setItemfile(m_file);
            f.InsertItem(QStringLiteral("/plain"), QStringLiteral("plain"));
            f.InsertItem(name, caption);
            f.GemReopenFiler();
        }
        // g keeps the type itFil, and still gets names that are no existing files: loading does
        // not test them as inserting does.
        TReopenFiler g;
        g.setItemfile(m_file);
        g.HentReopenFiler();
        QCOMPARE(flat(g.records()), (QStringList{caption + "|" + name, "plain|/plain"}));
        QCOMPARE(g.Filantal(), 10);
    }

    // Every load starts from a list holding one record and the maximum 7.
    void load_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("maximum");
        // Antal can exceed the records listed in a row; load() then requires all the others to be
        // empty.
        QTest::addColumn<int>("antal");
        QTest::addColumn<QStringList>("records");

        QTest::newRow("two records")
            << QByteArray("10\r\n2\r\nSommer\r\n/f/Sommer\r\nJul\r\n/f/Jul\r\n") << "" << 10 << 2
            << QStringList{"Sommer|/f/Sommer", "Jul|/f/Jul"};
        QTest::newRow("LF line ends and no final end")
            << QByteArray("10\n1\nSommer\n/f/Sommer") << "" << 10 << 1
            << QStringList{"Sommer|/f/Sommer"};
        QTest::newRow("lines after the records are ignored")
            << QByteArray("4\r\n1\r\na\r\n/a\r\nb\r\n/b\r\n") << "" << 4 << 1
            << QStringList{"a|/a"};
        // The maximum does not limit a load. The surplus stays until the next insertion.
        QTest::newRow("more records than the maximum")
            << itemFile(3, 5, {"1|/1", "2|/2", "3|/3", "4|/4", "5|/5"}) << "" << 3 << 5
            << QStringList{"1|/1", "2|/2", "3|/3", "4|/4", "5|/5"};
        // With fewer than two lines the maximum becomes the default 10; the 7 set before is not
        // kept.
        QTest::newRow("empty file") << QByteArray() << "" << 10 << 0 << QStringList{};
        QTest::newRow("only the maximum") << QByteArray("10\r\n") << "" << 10 << 0 << QStringList{};
        // The 3 is not used, since without a count line the file is treated like an empty one.
        QTest::newRow("only a maximum of 3") << QByteArray("3\r\n") << "" << 10 << 0
                                             << QStringList{};
        // A leading $ or 0x marks a hexadecimal number: $A is 10 and 0x1 is 1.
        QTest::newRow("hexadecimal counts") << QByteArray("$A\r\n0x1\r\na\r\n/a\r\n") << "" << 10
                                            << 1 << QStringList{"a|/a"};
        QTest::newRow("maximum 0") << QByteArray("0\r\n0\r\n") << "" << 0 << 0 << QStringList{};
        // The lines after a negative count are not read as records.
        QTest::newRow("negative count is an empty list")
            << QByteArray("10\r\n-4\r\na\r\n/a\r\n") << "" << 10 << 0 << QStringList{};
        QTest::newRow("negative maximum is kept")
            << QByteArray("-2\r\n0\r\n") << "" << -2 << 0 << QStringList{};
        // The old list is emptied and the maximum becomes 0 before the error leaves. Nothing after
        // the first line is used.
        QTest::newRow("maximum not an integer")
            << QByteArray("abc\r\n2\r\na\r\n/a\r\nb\r\n/b\r\n")
            << "convert: 'abc' is not a valid integer value" << 0 << 0 << QStringList{};
        // Spaces are not trimmed from a number. The maximum was read before the damage and stays
        // 10.
        QTest::newRow("count with a trailing space")
            << QByteArray("10\r\n2 \r\na\r\n/a\r\nb\r\n/b\r\n")
            << "convert: '2 ' is not a valid integer value" << 10 << 0 << QStringList{};
        // 2147483648 is one more than the largest signed 32-bit number. It is refused, neither
        // wrapped to a negative count nor capped.
        QTest::newRow("count outside 32 bits")
            << QByteArray("10\r\n2147483648\r\n")
            << "convert: '2147483648' is not a valid integer value" << 10 << 0 << QStringList{};
        QTest::newRow("cut short in a name line")
            << QByteArray("10\r\n2\r\nSommer\r\n/f/Sommer\r\nJul\r\n")
            << "index: List index out of bounds (5)" << 10 << 2
            << QStringList{"Sommer|/f/Sommer", "Jul|"};
        QTest::newRow("cut short in a caption line")
            << QByteArray("10\r\n3\r\nSommer\r\n/f/Sommer\r\n")
            << "index: List index out of bounds (4)" << 10 << 3
            << QStringList{"Sommer|/f/Sommer", "|", "|"};
        QTest::newRow("count only")
            << QByteArray("10\r\n1\r\n") << "index: List index out of bounds (2)" << 10 << 1
            << QStringList{"|"};
        QTest::newRow("two billion records claimed, none there")
            << QByteArray("10\r\n2000000000\r\n") << "index: List index out of bounds (2)" << 10
            << TReopenFiler::MaxAntal << QStringList{};
        QTest::newRow("two billion records claimed, one and a half there")
            << QByteArray("10\r\n2000000000\r\na\r\n/a\r\nb\r\n")
            << "index: List index out of bounds (5)" << 10 << TReopenFiler::MaxAntal
            << QStringList{"a|/a", "b|"};
        // More complete records than the list may hold, and still fewer than the count claims.
        QStringList pairs;
        // The limit is included, so this makes MaxAntal + 1 pairs, one more than the list can
        // hold.
        for (int i = 0; i <= TReopenFiler::MaxAntal; ++i)
            pairs << QStringLiteral("r%1|/r%1").arg(i);
        QTest::newRow("two billion records claimed, more there than the list holds")
            << itemFile(10, 2000000000, pairs)
            << QStringLiteral("index: List index out of bounds (%1)").arg(2 + 2 * pairs.size()) << 10
            << TReopenFiler::MaxAntal << pairs.mid(0, TReopenFiler::MaxAntal);
        // 1 << 20 is 1048576 characters, to show that long lines are neither cut nor split.
        const QByteArray big(1 << 20, 'x');
        QTest::newRow("megabyte caption and name lines")
            << "10\r\n1\r\n" + big + "\r\n/" + big + "\r\n" << "" << 10 << 1
            << QStringList{QString::fromLatin1(big + "|/" + big)};
        // The signature's first line, read as Windows-1252.
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        // The signature starts with the byte 89, which is U+2030 in Windows-1252, then PNG and a
        // CR LF that ends the first line. That line is taken for the maximum, hence 0 and an empty
        // list.
        QTest::newRow("a PNG picture as the item file")
            << png << QStringLiteral("convert: '\u2030PNG' is not a valid integer value") << 0 << 0 << QStringList{};
    }

    void load()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(int, maximum);
        QFETCH(int, antal);
        QFETCH(QStringList, records);

        writeBytes(m_file, bytes);
        TReopenFiler f;
        f.setItemtype(itAndet);
        // No row expects 7, so a maximum that the load failed to replace would be noticed.
        f.setFilantal(7);
        f.InsertItem(QStringLiteral("/old"), QStringLiteral("old"));
        f.setItemfile(m_file);
        // The checks below run after a failed load as well: the state that an error leaves behind
        // is part of what callers get.
        QCOMPARE(loadError(f), error);
        QCOMPARE(f.Filantal(), maximum);
        QCOMPARE(f.Antal(), antal);
        QCOMPARE(f.records().size(), antal);
        // The records given, then empty ones up to Antal.
        QCOMPARE(flat(f.records().mid(0, records.size())), records);
        for (qsizetype i = records.size(); i < f.records().size(); ++i)
            QVERIFY(f.records()[i] == TReopenRec{});
    }

    // The lenient reader reports what the strict one raises, and keeps only what is worth keeping:
    // the complete records read before the damage, and the maximum it had when that line is
    // damaged.
    void loadLeniently_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("records");

        QTest::newRow("sound file") << itemFile(3, 2, {"a|/a", "b|/b"}) << "" << 3
                                    << QStringList{"a|/a", "b|/b"};
        // A missing count line is no problem to report, here as in the strict load, and also gives
        // the default 10.
        QTest::newRow("only the maximum") << QByteArray("3\r\n") << "" << 10 << QStringList{};
        // The strict load leaves a maximum of 0 here. This one keeps the 7 set before, so the list
        // still takes insertions.
        QTest::newRow("maximum not an integer")
            << QByteArray("abc\r\n2\r\na\r\n/a\r\nb\r\n/b\r\n")
            << "'abc' is not a valid integer value" << 7 << QStringList{};
        // The maximum 4 was read before the damaged count and is kept; the records are not, as
        // nothing tells how many there are.
        QTest::newRow("count not an integer")
            << QByteArray("4\r\nto\r\na\r\n/a\r\n") << "'to' is not a valid integer value" << 4
            << QStringList{};
        QTest::newRow("cut short in a name line")
            << QByteArray("10\r\n3\r\nSommer\r\n/f/Sommer\r\nJul\r\n/f/Jul\r\nP\xE5ske\r\n")
            << "List index out of bounds (7)" << 10 << QStringList{"Sommer|/f/Sommer", "Jul|/f/Jul"};
        QTest::newRow("cut short in a caption line")
            << QByteArray("10\r\n3\r\nSommer\r\n/f/Sommer\r\n") << "List index out of bounds (4)"
            << 10 << QStringList{"Sommer|/f/Sommer"};
        QTest::newRow("count only") << QByteArray("10\r\n1\r\n") << "List index out of bounds (2)"
                                    << 10 << QStringList{};
        // The count falls to the one complete record, with no padding up to MaxAntal.
        QTest::newRow("two billion records claimed, one and a half there")
            << QByteArray("10\r\n2000000000\r\na\r\n/a\r\nb\r\n")
            << "List index out of bounds (5)" << 10 << QStringList{"a|/a"};
    }

    void loadLeniently()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        QFETCH(int, maximum);
        QFETCH(QStringList, records);

        writeBytes(m_file, bytes);
        TReopenFiler f;
        f.setItemtype(itAndet);
        f.setFilantal(7);
        f.InsertItem(QStringLiteral("/old"), QStringLiteral("old"));
        f.setItemfile(m_file);
        QString seen;
        // Passing a text selects the lenient reading: the problem is written there and no
        // exception is raised.
        f.HentReopenFiler(&seen);
        QCOMPARE(seen, problem);
        QCOMPARE(f.Filantal(), maximum);
        QCOMPARE(f.Antal(), records.size());
        QCOMPARE(flat(f.records()), records);

        // Reads the same damaged file again, which is why it comes before the save below
        // overwrites it.
        TReopenFiler strict;
        strict.setItemfile(m_file);
        const QString raised = loadError(strict);
        // Cuts off the kind that loadError puts in front, up to the first space. For a sound file
        // the text is empty, indexOf gives -1, and mid(0) leaves it empty.
        QCOMPARE(raised.mid(raised.indexOf(QLatin1Char(' ')) + 1), problem);

        // What was kept is written back as a sound file.
        f.GemReopenFiler();
        // A strict load of the saved file must pass without error, which shows that the count
        // written is that of the records kept.
        TReopenFiler g;
        g.setItemtype(itAndet);
        g.setItemfile(m_file);
        QCOMPARE(loadError(g), QString());
        QCOMPARE(g.Filantal(), maximum);
        QCOMPARE(flat(g.records()), records);
    }

    // Only the first problem is reported: one already noted stays.
    void loadLenientlyKeepsEarlierProblem()
    {
        writeBytes(m_file, "abc\r\n1\r\n");
        TReopenFiler f;
        f.setItemfile(m_file);
        // A caller can thus hand one text through several loads and show the first thing that went
        // wrong.
        QString seen = QStringLiteral("earlier");
        f.HentReopenFiler(&seen);
        QCOMPARE(seen, QStringLiteral("earlier"));
        // A null pointer is accepted: the problem goes unreported, nothing is raised, and the
        // maximum stays at the default 10.
        f.HentReopenFiler(nullptr);
        QCOMPARE(f.Filantal(), 10);
    }

    // A damaged maximum disables the list, and the 0 is written back.
    void damagedMaximumWrittenBack()
    {
        writeBytes(m_file, "zehn\r\n1\r\na\r\n/a\r\n");
        TReopenFiler f;
        f.setItemtype(itAndet);
        f.setItemfile(m_file);
        QVERIFY_THROWS_EXCEPTION(ConvertError, f.HentReopenFiler());
        // The insertion is accepted without an error but leaves nothing, as the maximum is now 0.
        f.InsertItem(QStringLiteral("/b"), QStringLiteral("b"));
        QCOMPARE(f.Antal(), 0);
        f.GemReopenFiler();
        // The record that was in the damaged file is gone from disk after this save.
        QCOMPARE(readBytes(m_file), QByteArray("0\r\n0\r\n"));
    }

    // A two-billion count that comes back from saving is a bounded file.
    void hugeCountSavesBounded()
    {
        writeBytes(m_file, "10\r\n2000000000\r\n");
        TReopenFiler f;
        f.setItemtype(itBibliotek);
        f.setItemfile(m_file);
        QVERIFY_THROWS_EXCEPTION(ListIndexError, f.HentReopenFiler());
        // The failed load left MaxAntal empty records. This insertion puts /a first and cuts the
        // list to the maximum 10 from the first line, so nine empty ones follow.
        f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        QCOMPARE(flat(f.records().mid(0, 1)), QStringList{"a|/a"});
        QCOMPARE(f.Antal(), 10);
    }

    // The message of a damaged count quotes the line, but not a megabyte of it.
    void megabyteCountLine()
    {
        // The x makes the line no number, whatever its length.
        writeBytes(m_file, "10\r\n" + QByteArray(1 << 20, '7') + "x\r\n");
        TReopenFiler f;
        f.setItemfile(m_file);
        const QString error = loadError(f);
        // Start and end are checked apart because the middle of the quoted line is shortened. Only
        // parts of the message are printed on failure, in case it is long after all.
        QVERIFY2(error.startsWith(QStringLiteral("convert: '7777")), qPrintable(error.left(80)));
        QVERIFY2(error.endsWith(QStringLiteral("' is not a valid integer value")),
                 qPrintable(error.right(80)));
        QVERIFY(error.size() < 1000);
        QCOMPARE(f.Antal(), 0);
    }

    // Whatever the bytes, a load ends in a list of bounded size or one of the file errors.
    void noiseAsItemFile()
    {
        // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
        QRandomGenerator random(4711);
        for (int round = 0; round < 50; ++round) {
            QByteArray noise(4096, Qt::Uninitialized);
            for (char &c : noise)
                c = char(random.bounded(256));
            // Make some rounds get past the two count lines.
            if (round % 2)
                noise.prepend(QByteArray::number(random.bounded(-5, 5000)) + "\r\n"
                              + QByteArray::number(random.bounded(-5, 5000)) + "\r\n");
            writeBytes(m_file, noise);
            TReopenFiler f;
            f.setItemfile(m_file);
            const QString error = loadError(f);
            // Only the number and line index errors are expected. Another VismoraError gets the
            // prefix "other", and any other exception passes through loadError and fails the test.
            QVERIFY2(!error.startsWith(QStringLiteral("other")), qPrintable(error));
            QVERIFY(f.Antal() >= 0 && f.Antal() <= TReopenFiler::MaxAntal);
            // Holds after a failed load too, so Antal can be used as the bound for walking the
            // records.
            QCOMPARE(f.records().size(), f.Antal());
        }
    }

    void unreadItemFileKeepsMaximum_data()
    {
        QTest::addColumn<QString>("itemfile");
        QTest::addColumn<bool>("told"); // whether a load tells that the file could not be opened
        QTest::newRow("missing file") << "missing.txt" << false;
        QTest::newRow("a folder") << "." << false;
        QTest::newRow("no item file") << "" << false;
        // Opening a pipe to read waits for a writer, and none ever comes here, so a load that did
        // so would hang.
        QTest::newRow("a pipe") << "pipe" << false;
        // Reading this device to its end would never finish. Like the pipe, it is passed over
        // without a message.
        QTest::newRow("an endless device") << "/dev/zero" << false;
        // Skipped where the process reads any file, as root does.
        QTest::newRow("no read permission") << "reopendir.txt" << true;
        // A regular file to every test, whose reading fails for root too: the first page of
        // the process is never mapped, so reading from its start is an I/O error.
        QTest::newRow("reading fails for anyone") << "/proc/self/mem" << true;
    }

    // No file, or one that cannot be read, empties the list and keeps the maximum, so the list
    // still takes insertions; a maximum of 0 would refuse every one and be written back.
    void unreadItemFileKeepsMaximum()
    {
        QFETCH(QString, itemfile);
        QFETCH(bool, told);
        // filePath returns an absolute path unchanged, so the /dev and /proc rows are not moved
        // into the temporary folder.
        const QString path = itemfile.isEmpty() ? QString() : QDir(m_dir.path()).filePath(itemfile);
        // Picks out the row that needs a file made unreadable; the /proc file must not be written
        // to or have its rights changed.
        const bool unreadableHere = told && !path.startsWith(QLatin1String("/proc/"));
        if (itemfile == QLatin1String("pipe"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (unreadableHere) {
            // The file holds a sound maximum of 3, so a load that did get at it would show 3 and
            // not 7.
            writeBytes(path, "3\r\n0\r\n");
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            // Rights do not stop root, and then the row could prove nothing, so it is skipped.
            QFile probe(path);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("running with rights that read any file");
        }
        // Confirms that both rows with a message concern regular files, unlike the folder, pipe
        // and device rows, which stay silent.
        if (told)
            QVERIFY(QFileInfo(path).isFile());
        // Both ways of loading must leave the same state here, though they differ in the maximum
        // when the contents are damaged.
        for (const bool lenient : {false, true}) {
            TReopenFiler f;
            f.setItemtype(itAndet);
            f.setFilantal(7);
            f.InsertItem(QStringLiteral("/old"), QStringLiteral("old"));
            f.setItemfile(path);
            QString problem;
            if (lenient)
                f.HentReopenFiler(&problem);
            else
                problem = loadError(f);
            // Searched for inside the text, because the strict way adds the kind of error in
            // front.
            if (told)
                QVERIFY2(problem.contains(QStringLiteral("Cannot open file \"%1\"").arg(path)), qPrintable(problem));
            else
                QCOMPARE(problem, QString());
            QCOMPARE(f.Filantal(), 7);
            QCOMPARE(f.Antal(), 0);
            f.InsertItem(QStringLiteral("/new"), QStringLiteral("new"));
            QCOMPARE(flat(f.records()), QStringList{"new|/new"});
        }
        // Gives the owner the right to read back, once both loads have been tried.
        if (unreadableHere)
            QFile::setPermissions(path, QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    }

    void saveFailsInMissingFolder()
    {
        TReopenFiler f;
        f.setItemtype(itAndet);
        f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        f.setItemfile(m_dir.filePath(QStringLiteral("no/such/folder/reopendir.txt")));
        // Saving does not create missing folders. The list is untouched by the failure, so the
        // caller can save it elsewhere.
        QVERIFY_THROWS_EXCEPTION(FileCreateError, f.GemReopenFiler());
        QCOMPARE(flat(f.records()), QStringList{"a|/a"});
    }

    void deleteItemFile()
    {
        TReopenFiler f;
        f.setItemtype(itAndet);
        f.setItemfile(m_file);
        f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        f.GemReopenFiler();
        // Takes away the file, the records and the path together, so a later save cannot bring the
        // file back.
        f.DeleteItemFile();
        QVERIFY(!QFile::exists(m_file));
        QCOMPARE(f.Antal(), 0);
        QVERIFY(f.Itemfile().isEmpty());
        // Storing has ended.
        f.InsertItem(QStringLiteral("/b"), QStringLiteral("b"));
        // With an empty path this neither writes nor raises an error, so callers need not check
        // first.
        f.GemReopenFiler();
        QVERIFY(!QFile::exists(m_file));
    }

    void deleteItemFileWithoutFile()
    {
        TReopenFiler f;
        f.setItemtype(itAndet);
        f.setItemfile(m_file);
        f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        // With no file on disk the call does nothing at all: the path and the unsaved record both
        // stay.
        f.DeleteItemFile();
        QCOMPARE(f.Itemfile(), m_file);
        QCOMPARE(flat(f.records()), QStringList{"a|/a"});
    }

    void destroyWritesNothing()
    {
        {
            // The inner block destroys the list before the check. Changes reach the disk only
            // through GemReopenFiler, so a caller who forgets it loses them.
            TReopenFiler f;
            f.setItemtype(itAndet);
            f.setItemfile(m_file);
            f.InsertItem(QStringLiteral("/a"), QStringLiteral("a"));
        }
        QVERIFY(!QFile::exists(m_file));
    }

private:
    // Removes the folder with all it holds when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_file;
};

// Runs without a display; the picture made in load_data needs only QImage, which works without a
// GUI application.
QTEST_GUILESS_MAIN(TestMenuFiler)
#include "tst_menufiler.moc"
