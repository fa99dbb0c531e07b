/*
 * Pins which texts count as a whole number and which don't. Each row of parse_data() goes through
 * tryParseInteger(), which answers with an empty optional on failure, and through parseInteger(),
 * which throws ConvertError for the same texts, so the two can't drift apart unnoticed.
 * DigitsOnly() is the lenient counterpart: it keeps the ASCII digits of a text, as text, and falls
 * back to the given default when there are none.
 */
#include "platform/errors.h"
#include "platform/integertext.h"

#include <QTest>

class TestIntegerText : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "42" << true << 42;
        QTest::newRow("leading spaces") << "   7" << true << 7;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("minus") << "-8" << true << -8;
        QTest::newRow("leading zeros") << "007" << true << 7;
        // Hex may be marked by $, x or 0x, with the x in either case; 1F is 1 * 16 + 15 = 31.
        QTest::newRow("dollar hex") << "$1F" << true << 31;
        QTest::newRow("x hex") << "x1f" << true << 31;
        QTest::newRow("X hex") << "X10" << true << 16;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("0X hex") << "0XfF" << true << 255;
        QTest::newRow("signed hex") << "-$10" << true << -16;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 by itself doesn't fit an int.
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("hex max") << "$7FFFFFFF" << true << 2147483647;
        QTest::newRow("above max") << "2147483648" << false << 0;
        QTest::newRow("below min") << "-2147483649" << false << 0;
        // Eight hex digits fit 32 bits but are still refused here: 4294967295 must not wrap round
        // to -1.
        QTest::newRow("hex above max") << "$FFFFFFFF" << false << 0;
        QTest::newRow("eleven digits") << "99999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("spaces only") << "   " << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        // Spaces are skipped before the number, not after it.
        QTest::newRow("trailing space") << "5 " << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("decimal point") << "1.5" << false << 0;
        QTest::newRow("hex digit in decimal") << "1a" << false << 0;
        QTest::newRow("tab before") << "\t5" << false << 0;
        // U+FF15 is a digit to Unicode, but not one of the ASCII digits 0 to 9.
        QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x95") << false << 0;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto parsed = tryParseInteger(text);
        QCOMPARE(parsed.has_value(), ok);
        // The value column means something only when ok is true; the failing rows carry 0 as a
        // filler.
        if (ok) {
            QCOMPARE(*parsed, value);
            QCOMPARE(parseInteger(text), value);
        } else {
            try {
                parseInteger(text);
                QFAIL("no error raised");
            } catch (const ConvertError &e) {
                // The message itself ends without a full stop; errorBoxText() adds that for the
                // error box.
                QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
            }
        }
    }

    void digitsOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("unit") << "25px" << "25";
        // With no digit left the default 10 comes back, not an empty text.
        QTest::newRow("letters") << "abc" << "10";
        QTest::newRow("empty") << "" << "10";
        QTest::newRow("sign dropped") << "-30" << "30";
        // The result stays text, so 007 isn't shortened to 7.
        QTest::newRow("leading zeros kept") << "007" << "007";
        QTest::newRow("zero") << "0" << "0";
        QTest::newRow("space") << "1 000" << "1000";
        QTest::newRow("full stop") << "1.000" << "1000";
        QTest::newRow("full-width digits") << QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92") << "10";
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xd9\xa3") << "10";
    }
    void digitsOnly()
    {
        QFETCH(QString, text);
        QTEST(DigitsOnly(text, QStringLiteral("10")), "result");
    }
};

QTEST_GUILESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
