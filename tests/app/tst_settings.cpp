/*
 * Feeds lists of settings lines to Settings::parse and checks what comes back by turning the
 * result into lines again. Qt Test runs parse_data once to fill a table, then parse once for each
 * row. Many rows are the first-run lines with a few replaced, so a row spells out only what
 * differs from a first run.
 */
#include "app/settings.h"

#include <QTest>

namespace {

// What a first run starts from, as the settings file would hold it.
const QStringList firstRun{"", "5", "800", "600", "1", "1", "0", "", "0", "0", "0"};

// The first-run lines with some replaced, by index.
QStringList firstRunWith(std::initializer_list<std::pair<int, QString>> changes)
{
    // A copy, since the shared constant must stay as it is for the other rows. Indexes must lie in
    // 0 to 10, because assigning through [] does not lengthen the list.
    QStringList lines = firstRun;
    for (const auto &[index, text] : changes)
        lines[index] = text;
    return lines;
}

} // namespace

// Qt Test finds the table by name: parse_data belongs to parse, so the two must be renamed
// together.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Each line is read on its own: the values read (as they would be written back), the
    // up-down position the seconds line gives, and the first problem met.
    void parse_data()
    {
        // Column names and types are matched with the QFETCH lines at run time only; a mismatch
        // compiles and then fails the test.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<int>("secondsValue");
        QTest::addColumn<QString>("problem");

        // All but the sixth value differ from the first run, so a line that was skipped would show
        // up in the comparison.
        const QStringList valid{"Jet", "12", "700", "560", "0", "1", "1", "/home/a/Fotos", "3", "30", "40"};
        QTest::newRow("valid file") << valid << valid << 12 << "";
        QTest::newRow("lines beyond the eleventh are ignored")
            << valid + QStringList{"extra", "more"} << valid << 12 << "";
        QTest::newRow("no lines: first-run values") << QStringList{} << firstRun << 5
                                                    << "List index out of bounds (0)";
        QTest::newRow("only the style name")
            << QStringList{"Jet"} << firstRunWith({{0, "Jet"}}) << 5 << "List index out of bounds (1)";
        // Indexes 0 to 7 remain, so 8 is the first one missing; the last three values come from
        // the first run.
        QTest::newRow("cut after the folder line")
            << valid.mid(0, 8) << valid.mid(0, 8) + QStringList{"0", "0", "0"} << 12
            << "List index out of bounds (8)";
        QTest::newRow("unknown style name is read as written")
            << firstRunWith({{0, "Nope"}}) << firstRunWith({{0, "Nope"}}) << 5 << "";
        QTest::newRow("folder and style with Danish letters")
            << firstRunWith({{0, "Blå"}, {7, "/home/a/Æbler på Ærø"}})
            << firstRunWith({{0, "Blå"}, {7, "/home/a/Æbler på Ærø"}}) << 5 << "";
        // The field is held within 1 to 60 while secondsValue keeps the raw number, hence 60
        // beside 90.
        QTest::newRow("seconds above 60: field 60, position as read")
            << firstRunWith({{1, "90"}}) << firstRunWith({{1, "60"}}) << 90 << "";
        QTest::newRow("seconds 0: field 1, position as read")
            << firstRunWith({{1, "0"}}) << firstRunWith({{1, "1"}}) << 0 << "";
        QTest::newRow("negative seconds: field 1, position as read")
            << firstRunWith({{1, "-7"}}) << firstRunWith({{1, "1"}}) << -7 << "";
        QTest::newRow("damaged seconds keep 5, the rest is read")
            << QStringList{"Jet", "fem", "700", "560", "0", "1", "1", "/f", "3", "30", "40"}
            << QStringList{"Jet", "5", "700", "560", "0", "1", "1", "/f", "3", "30", "40"} << 5
            << "'fem' is not a valid integer value";
        // Index 3, between the two damaged lines, is still read.
        QTest::newRow("only the first damage is told")
            << firstRunWith({{2, "abc"}, {3, "480"}, {10, "x"}}) << firstRunWith({{3, "480"}}) << 5
            << "'abc' is not a valid integer value";
        QTest::newRow("damage before a missing line is told first")
            << QStringList{"Jet", "x"} << firstRunWith({{0, "Jet"}}) << 5 << "'x' is not a valid integer value";
        QTest::newRow("trailing space damages a number")
            << firstRunWith({{2, "1024 "}}) << firstRun << 5 << "'1024 ' is not a valid integer value";
        QTest::newRow("empty number line is damaged")
            << firstRunWith({{8, ""}}) << firstRun << 5 << "'' is not a valid integer value";
        // One more than 2147483647, the largest signed 32-bit number.
        QTest::newRow("number outside 32 bits is damaged")
            << firstRunWith({{8, "2147483648"}}) << firstRun << 5
            << "'2147483648' is not a valid integer value";
        // In hexadecimal, 320 is 3*256 + 2*16 = 800, 258 is 600 and 10 is 16; they are written
        // back in decimal.
        QTest::newRow("leading spaces, sign and hexadecimal are read")
            << firstRunWith({{2, "$320"}, {3, "  0x258"}, {8, "x10"}, {9, "-1920"}, {10, "+7"}})
            << firstRunWith({{2, "800"}, {3, "600"}, {8, "16"}, {9, "-1920"}, {10, "7"}}) << 5 << "";
        // 256 leaves remainder 0 and clears the flag; 257 leaves 1, and -1 has the low byte 255,
        // so both set it.
        QTest::newRow("a flag is set unless a multiple of 256")
            << firstRunWith({{4, "256"}, {5, "257"}, {6, "-1"}}) << firstRunWith({{4, "0"}, {5, "1"}, {6, "1"}})
            << 5 << "";
        QTest::newRow("damaged flag keeps its first-run value")
            << firstRunWith({{4, "ja"}, {6, "nej"}}) << firstRun << 5 << "'ja' is not a valid integer value";
    }

    void parse()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, read);
        QFETCH(int, secondsValue);
        QFETCH(QString, problem);

        QString seen;
        const Settings s = Settings::parse(lines, &seen);
        QCOMPARE(s.lines(), read);
        QCOMPARE(s.secondsValue, secondsValue);
        QCOMPARE(seen, problem);

        // Without a place for the problem the same values are read; a problem noted earlier stays.
        QCOMPARE(Settings::parse(lines, nullptr).lines(), read);
        // Rows with a damaged or missing line give this check its force, as their problem could
        // replace the text.
        QString earlier = QStringLiteral("earlier");
        QCOMPARE(Settings::parse(lines, &earlier).lines(), read);
        QCOMPARE(earlier, QStringLiteral("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
