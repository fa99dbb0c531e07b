/*
 * Checks the full stop that errorBoxText() puts after a message, and that guarded() turns a thrown
 * error into one such text in the dialogs and then lets the caller go on.
 */
#include "common/fixture.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/dialogs.h"

#include <QTest>

class TestErrors : public QObject {
    Q_OBJECT
private slots:
    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The last character decides: ')' (0x29) and '"' (0x22) lie below '.' (0x2E) and get no
        // stop, while the 'e' of "value" lies above it and does.
        QTest::newRow("index error keeps its parenthesis") << "List index out of bounds (10)" << "List index out of bounds (10)";
        QTest::newRow("conversion error gets a stop") << "'abc' is not a valid integer value" << "'abc' is not a valid integer value.";
        QTest::newRow("already a stop") << "Done." << "Done.";
        QTest::newRow("quote sorts before the stop") << "Cannot open \"x\"" << "Cannot open \"x\"";
        QTest::newRow("empty") << "" << "";
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorBoxText(message), shown);
    }

    void guardedShowsTheErrorAndGoesOn()
    {
        // Has to stand before the first guarded() call, since it collects the error texts that are
        // compared below.
        RecordingDialogs rec;
        bool after = false;
        guarded([] { throw ListIndexError(3); });
        guarded([] { throw ConvertError::notInteger("x"); });
        guarded([&] { after = true; });
        QCOMPARE(rec.errors, (QStringList{"List index out of bounds (3)", "'x' is not a valid integer value."}));
        QVERIFY(after);
        QCOMPARE(applicationTitle(), QStringLiteral("Tst_errors"));
    }
};

QTEST_MAIN(TestErrors)
#include "tst_errors.moc"
