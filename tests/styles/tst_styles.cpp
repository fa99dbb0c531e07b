/*
 * Exercises the application's look from three sides: switching styles by name, reading style data
 * from text, and checking that the colours and glyphs are visible. The switching tests go through
 * switchStyle and then compare the application's palette, style sheet and style name with the
 * carried StyleData or with the native look recorded at the start. They share one QApplication, so
 * a style chosen in one test is still in effect in the next, and each test that depends on a
 * starting style switches to it first. The visibility tests change no application state: they
 * measure contrast ratios on parsed palettes and on glyphs drawn into an image.
 */
#include "common/fixture.h"
#include "platform/dialogs.h"
#include "styles/outlinestyle.h"
#include "styles/styledata.h"
#include "styles/stylemanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

// Relative luminance and contrast ratio as the web accessibility guidelines define them.
double relativeLuminance(const QColor &colour)
{
    // Undoes the gamma curve of one channel in the range 0 to 1; the straight branch handles the
    // darkest values, where the power curve does not apply.
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF())
        + 0.0722 * channel(rgb.blueF());
}

// The order of the arguments does not matter, as the lighter colour always goes on top. Equal
// colours give 1, and white against black gives 1.05 / 0.05 = 21, the largest value possible for
// opaque colours.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Finds a carried style by its exact, case-sensitive name, unlike switchStyle. An unknown name
// gives a default-constructed StyleData rather than a failure, so callers pass names taken from
// carriedStyles() or known to be listed.
StyleData carriedStyle(const QString &name)
{
    const QList<StyleData> styles = carriedStyles();
    for (const StyleData &style : styles) {
        if (style.name == name)
            return style;
    }
    return {};
}

// A palette section with the 20 roles given once each, without a group. It takes 21 lines with its
// header, and the line numbers expected in parseRejectsDamagedStyles_data depend on that: after
// one name line, the next line appended is 1 + 21 + 1 = 23. It ends inside the section, so a test
// can append further palette lines before "[sheet]".
const QString minimalPalette = QStringLiteral(
    "[palette]\n"
    "Window: #101010\nWindowText: #f0f0f0\nBase: #000000\nAlternateBase: #111111\n"
    "ToolTipBase: #202020\nToolTipText: #ffffff\nPlaceholderText: #888888\nText: #ffffff\n"
    "Button: #202020\nButtonText: #ffffff\nBrightText: #ff0000\nLight: #404040\n"
    "Midlight: #303030\nDark: #080808\nMid: #606060\nShadow: #000000\nHighlight: #ffb000\n"
    "HighlightedText: #000000\nLink: #ffc000\nLinkVisited: #e0a0ff\n");

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
public:
    // The counter belongs to the caller and must outlive this object, which only keeps the
    // pointer.
    EventCounter(QObject *watched, QEvent::Type type, int *count) : m_type(type), m_count(count)
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        // Returning false passes the event on, so the watched widget behaves as if nobody were
        // counting.
        return false;
    }

private:
    QEvent::Type m_type;
    int *m_count;
};

} // namespace

// Qt Test runs the slots in the order they are declared, and a _data slot fills the table for the
// test of the same name. The tests of the untouched native look therefore have to stay above the
// first one that calls switchStyle.
class TestStyles : public QObject {
    Q_OBJECT

    RecordingDialogs m_dialogs{false};
    // The native look, recorded once in initTestCase. windowsRestoresTheNativeLook compares
    // against all three values, and the style name also serves to create a fresh native style for
    // the arrow test.
    QString m_nativeStyleName;
    QPalette m_nativePalette;
    QString m_nativeSheet;

private slots:
    void initTestCase()
    {
        // What the application looks like before the style list is ever touched.
        m_nativeStyleName = QApplication::style()->name();
        m_nativePalette = QApplication::palette();
        m_nativeSheet = qApp->styleSheet();
        // Installed before any switch, so that the error of a refused name ends up in m_dialogs,
        // where the tests read it.
        setDialogService(&m_dialogs);
        // As the program starts.
        startInNativeLook();
    }
    void cleanupTestCase()
    {
        // Switches back while the recording service is still installed; only then is the pointer
        // to the member m_dialogs withdrawn, before this object goes away.
        switchStyle(QStringLiteral("Windows"));
        setDialogService(nullptr);
    }
    // Runs before every test and every data row, so the recorded errors are those of the current
    // row alone. It does not reset the style.
    void init()
    {
        m_dialogs.clear();
    }

    void namesStartWithTheSystemStyle()
    {
        const QStringList names = styleNames();
        QCOMPARE(names.size(), 6);
        QCOMPARE(names.first(), QStringLiteral("Windows"));
        QStringList carried = names.mid(1);
        // Sorted here so that this test checks only which styles are carried; their order is
        // checked in carriedFilesParseAndBearTheListedNames.
        carried.sort();
        QCOMPARE(carried, (QStringList{QStringLiteral("Charcoal Dark Slate"),
                                       QStringLiteral("Iceberg Classico"), QStringLiteral("Jet"),
                                       QStringLiteral("Lavender Classico"), QStringLiteral("Sky")}));
    }

    // Holds only while no earlier slot has switched the style, so it must stay ahead of the
    // switching tests.
    void theSystemStyleIsInEffectBeforeAnySwitch()
    {
        QCOMPARE(currentStyleName(), QStringLiteral("Windows"));
    }

    // The arrow is found only when drawn, and it is the native style's own, with or without a
    // sheet (which hands the question of the arrow back to the style under it).
    void commandLinksShowTheNativeArrow_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("no sheet") << QString();
        QTest::newRow("a sheet") << QStringLiteral("QPushButton { padding: 2px; }");
    }
    void commandLinksShowTheNativeArrow()
    {
        QFETCH(QString, sheet);
        // A separate instance made from the recorded name, so the expected arrow does not come
        // from the application's own style object.
        const std::unique_ptr<QStyle> native(QStyleFactory::create(m_nativeStyleName));
        QVERIFY(native);
        const QImage expected = native->standardIcon(QStyle::SP_CommandLink).pixmap(20, 20).toImage();
        // Without this check, two null images would compare equal and the test would pass with no
        // arrow at all.
        QVERIFY(!expected.isNull());
        const QString before = qApp->styleSheet();
        qApp->setStyleSheet(sheet);
        QCommandLinkButton button(QStringLiteral("Start diasshow"));
        const QImage shown = button.icon().pixmap(20, 20).toImage();
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the test sheet in place for the tests that follow.
        qApp->setStyleSheet(before);
        QCOMPARE(shown, expected);
    }

    void switchIgnoresCase_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        QTest::newRow("small letters") << "jet" << "Jet";
        QTest::newRow("capitals") << "SKY" << "Sky";
        QTest::newRow("mixed, with spaces") << "charcoal DARK slate" << "Charcoal Dark Slate";
        QTest::newRow("as listed") << "Lavender Classico" << "Lavender Classico";
        QTest::newRow("system style") << "WINDOWS" << "Windows";
    }
    void switchIgnoresCase()
    {
        QFETCH(QString, asked);
        QFETCH(QString, expected);
        QVERIFY(switchStyle(asked));
        // The style reports its listed spelling, not the one asked for: "charcoal DARK slate"
        // comes back as "Charcoal Dark Slate".
        QCOMPARE(currentStyleName(), expected);
        QVERIFY(m_dialogs.closeErrors.isEmpty());
    }

    // Walks the whole list in one test, starting with the system style, so carried styles are also
    // entered from one another. Errors gather over the loop and are checked once at the end.
    void everyListedNameSwitches()
    {
        for (const QString &name : styleNames()) {
            QVERIFY2(switchStyle(name), qPrintable(name));
            QCOMPARE(currentStyleName(), name);
        }
        QVERIFY(m_dialogs.closeErrors.isEmpty());
    }

    // The style in effect, asked for again in any case, is kept as it is: no control is restyled.
    void switchingToTheStyleInEffectChangesNothing()
    {
        QVERIFY(switchStyle(QStringLiteral("Jet")));
        QCheckBox box(QStringLiteral("Bevar billedstørrelse"));
        box.show();
        int restyled = 0;
        // Installed after the box is shown and Jet is in effect, so style changes from the setup
        // are not counted.
        EventCounter counter(&box, QEvent::StyleChange, &restyled);
        QVERIFY(switchStyle(QStringLiteral("jET")));
        QCOMPARE(currentStyleName(), QStringLiteral("Jet"));
        QCOMPARE(restyled, 0);
        // A real switch is seen, so the count above could have caught one.
        QVERIFY(switchStyle(QStringLiteral("Sky")));
        QVERIFY(restyled > 0);
        QVERIFY(m_dialogs.closeErrors.isEmpty());
    }

    void carriedStyleReachesTheWholeApplication()
    {
        // Starts from a different style, since switching to one already in effect does nothing and
        // would prove nothing about widgets that already exist.
        QVERIFY(switchStyle(QStringLiteral("Iceberg Classico")));
        // Widgets that exist before the switch take the new look as well.
        QLabel label(QStringLiteral("Zoom: 100%"));
        QCheckBox box(QStringLiteral("Bevar billedstørrelse"));
        QVERIFY(switchStyle(QStringLiteral("Jet")));
        const StyleData jet = carriedStyle(QStringLiteral("Jet"));
        // Each role is read from a different place, the application, a label and a check box, to
        // show that the palette reaches widgets and not only the application object.
        QCOMPARE(QApplication::palette().color(QPalette::Window), jet.palette.color(QPalette::Window));
        QCOMPARE(label.palette().color(QPalette::WindowText), jet.palette.color(QPalette::WindowText));
        QCOMPARE(box.palette().color(QPalette::Base), jet.palette.color(QPalette::Base));
        QCOMPARE(qApp->styleSheet(), jet.sheet);
    }

    void unknownNameKeepsTheStyleAndShowsTheError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown") << "Nope" << "Style 'Nope' not found";
        QTest::newRow("empty") << "" << "Style '' not found";
        // Names are neither trimmed nor completed: blanks around a listed name, or only its first
        // word, make it unknown, and the message quotes the name exactly as given.
        QTest::newRow("name with blanks around") << " Jet " << "Style ' Jet ' not found";
        QTest::newRow("part of a name") << "Charcoal" << "Style 'Charcoal' not found";
        // Case is ignored for A to Z only; the Kelvin sign folds to a k elsewhere.
        QTest::newRow("Kelvin sign for K") << QString::fromUtf16(u"S\u212Ay")
                                           << QString::fromUtf16(u"Style 'S\u212Ay' not found");
    }
    void unknownNameKeepsTheStyleAndShowsTheError()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Gives the test a known carried style to keep, whatever the previous row or test left
        // behind.
        QVERIFY(switchStyle(QStringLiteral("Sky")));
        const QPalette before = QApplication::palette();
        const QString sheetBefore = qApp->styleSheet();

        QVERIFY(!switchStyle(name));

        // Exactly one message, and only in closeErrors; the next line makes sure the other two
        // kinds of box stayed unused.
        QCOMPARE(m_dialogs.closeErrors, QStringList{message});
        QVERIFY(m_dialogs.informations.isEmpty() && m_dialogs.errors.isEmpty());
        QCOMPARE(currentStyleName(), QStringLiteral("Sky"));
        QCOMPARE(QApplication::palette(), before);
        QCOMPARE(qApp->styleSheet(), sheetBefore);
    }

    void windowsRestoresTheNativeLook_data()
    {
        QTest::addColumn<QString>("from");
        for (const StyleData &style : carriedStyles())
            QTest::newRow(qPrintable(style.name)) << style.name;
    }
    void windowsRestoresTheNativeLook()
    {
        QFETCH(QString, from);
        QVERIFY(switchStyle(from));
        // Makes sure the carried style really changed the palette; otherwise the comparisons after
        // switching back would hold without anything being restored.
        QVERIFY(QApplication::palette() != m_nativePalette);

        QVERIFY(switchStyle(QStringLiteral("Windows")));

        QCOMPARE(currentStyleName(), QStringLiteral("Windows"));
        QCOMPARE(QApplication::style()->name(), m_nativeStyleName);
        QCOMPARE(QApplication::palette(), m_nativePalette);
        QCOMPARE(qApp->styleSheet(), m_nativeSheet);
    }

    void carriedFilesParseAndBearTheListedNames()
    {
        const QDir folder(QString::fromLatin1(carriedStyleFolder));
        // Sorted by file name, which fixes the order for both comparisons below. A newly carried
        // style has to be added to this list and to the one in namesStartWithTheSystemStyle.
        const QStringList files = folder.entryList({QStringLiteral("*.style")}, QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{QStringLiteral("charcoaldarkslate.style"),
                                     QStringLiteral("icebergclassico.style"), QStringLiteral("jet.style"),
                                     QStringLiteral("lavenderclassico.style"), QStringLiteral("sky.style")}));
        QStringList names;
        for (const QString &fileName : files) {
            QFile file(folder.filePath(fileName));
            QVERIFY(file.open(QIODevice::ReadOnly));
            StyleData style;
            QString error;
            QVERIFY2(parseStyleData(QString::fromUtf8(file.readAll()), &style, &error),
                     qPrintable(fileName + QStringLiteral(": ") + error));
            // The parser insists on a [sheet] section; a carried style must also have something in
            // it.
            QVERIFY2(!style.sheet.trimmed().isEmpty(), qPrintable(fileName));
            // The resource is named after the style: "Charcoal Dark Slate" in charcoaldarkslate.
            QCOMPARE(QString(style.name).remove(u' ').toLower() + QStringLiteral(".style"), fileName);
            names << style.name;
        }
        // The carried part of the style list must be in file name order, not merely hold the same
        // names.
        QCOMPARE(names, styleNames().mid(1));
    }

    // Builds one row for each combination of carried style, colour group and colour pair, 5 x 2 x
    // 6 = 60 rows with five styles. The disabled group is left out because its text is meant to be
    // fainter; disabledTextIsDimmedButVisible covers it.
    void textStaysLegible_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("foreground");
        QTest::addColumn<int>("background");
        const struct {
            const char *label;
            QPalette::ColorRole foreground, background;
        } pairs[] = {
            {"window text", QPalette::WindowText, QPalette::Window},
            {"text", QPalette::Text, QPalette::Base},
            {"button text", QPalette::ButtonText, QPalette::Button},
            {"highlighted text", QPalette::HighlightedText, QPalette::Highlight},
            {"tool tip", QPalette::ToolTipText, QPalette::ToolTipBase},
            {"text on alternate rows", QPalette::Text, QPalette::AlternateBase},
        };
        const struct {
            const char *label;
            QPalette::ColorGroup group;
        } groups[] = {{"active", QPalette::Active}, {"inactive", QPalette::Inactive}};
        for (const StyleData &style : carriedStyles()) {
            for (const auto &group : groups) {
                for (const auto &pair : pairs) {
                    // The enum values are cast to int because the columns are declared as int and
                    // Qt Test requires the types to match; the test casts them back.
                    QTest::addRow("%s, %s %s", qPrintable(style.name), group.label, pair.label)
                        << style.name << int(group.group) << int(pair.foreground) << int(pair.background);
                }
            }
        }
    }
    void textStaysLegible()
    {
        QFETCH(QString, style);
        QFETCH(int, group);
        QFETCH(int, foreground);
        QFETCH(int, background);
        const QPalette palette = carriedStyle(style).palette;
        const auto g = QPalette::ColorGroup(group);
        const double ratio = contrastRatio(palette.color(g, QPalette::ColorRole(foreground)),
                                           palette.color(g, QPalette::ColorRole(background)));
        // On a black ground, 4.5 asks for a text luminance of at least 4.5 x 0.05 - 0.05 = 0.175;
        // on white, the text may have at most about 0.183.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("contrast %1").arg(ratio, 0, 'f', 2)));
    }

    void disabledTextIsDimmedButVisible_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("foreground");
        QTest::addColumn<int>("background");
        for (const StyleData &style : carriedStyles()) {
            QTest::addRow("%s, window text", qPrintable(style.name))
                << style.name << int(QPalette::WindowText) << int(QPalette::Window);
            QTest::addRow("%s, text", qPrintable(style.name))
                << style.name << int(QPalette::Text) << int(QPalette::Base);
            QTest::addRow("%s, button text", qPrintable(style.name))
                << style.name << int(QPalette::ButtonText) << int(QPalette::Button);
        }
    }
    // Compares the same pair of roles in the active and the disabled group, each against the
    // ground of its own group. If the active text has a contrast of 12, the disabled text must
    // stay below 8 and reach at least 2.
    void disabledTextIsDimmedButVisible()
    {
        QFETCH(QString, style);
        QFETCH(int, foreground);
        QFETCH(int, background);
        const QPalette palette = carriedStyle(style).palette;
        const auto fg = QPalette::ColorRole(foreground);
        const auto bg = QPalette::ColorRole(background);
        const double enabled = contrastRatio(palette.color(QPalette::Active, fg), palette.color(QPalette::Active, bg));
        const double disabled = contrastRatio(palette.color(QPalette::Disabled, fg), palette.color(QPalette::Disabled, bg));
        // A disabled caption must read as disabled, yet still be there to read.
        QVERIFY2(disabled < enabled / 1.5, qPrintable(QStringLiteral("%1 against %2").arg(disabled).arg(enabled)));
        QVERIFY2(disabled >= 2.0, qPrintable(QStringLiteral("contrast %1").arg(disabled)));
    }

    void outlineStandsOutOnTheWindow_data()
    {
        QTest::addColumn<QString>("style");
        for (const StyleData &style : carriedStyles())
            QTest::newRow(qPrintable(style.name)) << style.name;
    }
    void outlineStandsOutOnTheWindow()
    {
        // Check boxes, slider grooves and ticks are drawn in the outline colour on the window
        // and on the base colour; a faint outline makes an unticked box vanish.
        QFETCH(QString, style);
        const StyleData data = carriedStyle(style);
        // A style without an outline of its own is judged by its window colour darkened by a
        // factor of 1.4. That cannot work for a very dark window: below a luminance of 0.035 even
        // pure black stays under 1.7, so such a style has to give an outline.
        const QColor outline = data.outline.isValid()
            ? data.outline
            : data.palette.color(QPalette::Window).darker(140);
        QVERIFY2(contrastRatio(outline, data.palette.color(QPalette::Window)) >= 1.7,
                 qPrintable(outline.name()));
        QVERIFY2(contrastRatio(outline, data.palette.color(QPalette::Base)) >= 1.7,
                 qPrintable(outline.name()));
    }

    // The rows keep their brightest channel at 182 or less, because 255 / 1.4 is about 182 and a
    // brighter outline has no window colour that darkens to it.
    void outlineWindowDarkensBackToTheOutline_data()
    {
        QTest::addColumn<QColor>("outline");
        QTest::newRow("slate") << QColor(0x69, 0x73, 0x7f);
        QTest::newRow("grey") << QColor(0x8a, 0x8a, 0x94);
        QTest::newRow("black") << QColor(Qt::black);
        QTest::newRow("saturated") << QColor(0x20, 0x60, 0xa0);
    }
    void outlineWindowDarkensBackToTheOutline()
    {
        QFETCH(QColor, outline);
        // darker(140) divides the brightness by 1.4, so windowForOutline has to raise it by the
        // same factor. For the grey row, the brightest channel 148 becomes about 207, and 207 /
        // 1.4 is 148 again after rounding. The tolerance of 2 per channel absorbs such rounding.
        const QColor back = OutlineStyle::windowForOutline(outline).darker(140);
        QVERIFY2(qAbs(back.red() - outline.red()) <= 2 && qAbs(back.green() - outline.green()) <= 2
                     && qAbs(back.blue() - outline.blue()) <= 2,
                 qPrintable(back.name() + QStringLiteral(" for ") + outline.name()));
    }

    // The names are those of the files under :/glyphs, 4 + 10 + 9 = 23 of them, each tried on
    // three grounds. A glyph added to the resources is tested only once it is named here.
    void glyphsShowOnLightAndDarkGrounds_data()
    {
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QColor>("ground");
        QStringList glyphs{QStringLiteral("prev"), QStringLiteral("next"), QStringLiteral("openfolder"),
                           QStringLiteral("filelist")};
        for (int n = 1; n <= 10; ++n)
            glyphs << QStringLiteral("folder%1").arg(n);
        for (const char *move : {"upleft", "up", "upright", "left", "centre", "right", "downleft",
                                 "down", "downright"})
            glyphs << QStringLiteral("move-%1").arg(QLatin1String(move));
        for (const QString &glyph : std::as_const(glyphs)) {
            QTest::addRow("%s on white", qPrintable(glyph)) << glyph << QColor(Qt::white);
            QTest::addRow("%s on near-black", qPrintable(glyph)) << glyph << QColor(0x0b, 0x0b, 0x0c);
            QTest::addRow("%s on slate", qPrintable(glyph)) << glyph << QColor(0x2f, 0x35, 0x3c);
        }
    }
    // The same file has to show on all three grounds. A glyph in one flat tone manages that only
    // with a luminance between about 0.20, needed on slate, and 0.30, the most allowed on white;
    // otherwise it needs both light and dark parts.
    void glyphsShowOnLightAndDarkGrounds()
    {
        QFETCH(QString, glyph);
        QFETCH(QColor, ground);
        const QString path = QStringLiteral(":/glyphs/%1.svg").arg(glyph);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        // An empty pixmap here means the SVG icon engine is missing or the file is damaged.
        const QPixmap pixmap = QIcon(path).pixmap(16, 16);
        QVERIFY(!pixmap.isNull());

        // The image has no alpha channel and is filled first, so half-transparent edges blend with
        // the ground and are measured as they would be seen.
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(ground);
        QPainter painter(&image);
        painter.drawPixmap(0, 0, pixmap);
        painter.end();
        int standingOut = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Counts the pixels, out of 256, that differ clearly from the ground; faint edge
                // pixels drop out here.
                if (contrastRatio(image.pixelColor(x, y), ground) >= 3.0)
                    ++standingOut;
            }
        }
        // Enough of the glyph must stand clear of the ground to make out its shape.
        QVERIFY2(standingOut >= 25, qPrintable(QString::number(standingOut)));
    }

    // Covers what the parser has to accept: a comment and a blank line ahead of the name, an
    // outline, and a role given once for all groups and then again for one group. The disabled
    // text takes its own colour, while active and inactive keep the ungrouped white.
    void parseAcceptsAMinimalStyle()
    {
        StyleData style;
        QString error;
        const QString text = QStringLiteral("# a comment\n\nname: Test Style\noutline: #777777\n") + minimalPalette
            + QStringLiteral("Disabled.Text: #555555\n[sheet]\nQLabel { padding: 1px; }\n");
        QVERIFY2(parseStyleData(text, &style, &error), qPrintable(error));
        QCOMPARE(style.name, QStringLiteral("Test Style"));
        QCOMPARE(style.outline, QColor(0x77, 0x77, 0x77));
        QCOMPARE(style.palette.color(QPalette::Active, QPalette::Text), QColor(Qt::white));
        QCOMPARE(style.palette.color(QPalette::Inactive, QPalette::Text), QColor(Qt::white));
        QCOMPARE(style.palette.color(QPalette::Disabled, QPalette::Text), QColor(0x55, 0x55, 0x55));
        QCOMPARE(style.sheet.trimmed(), QStringLiteral("QLabel { padding: 1px; }"));
    }

    void parseRejectsDamagedStyles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString sheet = QStringLiteral("[sheet]\n");
        QTest::newRow("no name") << minimalPalette + sheet << "line 1: the name must come first";
        QTest::newRow("empty name") << QStringLiteral("name:\n") + minimalPalette + sheet << "line 1: the name is empty";
        QTest::newRow("unknown key") << QStringLiteral("name: X\ncolour: red\n") + minimalPalette + sheet
                                     << "line 2: unknown key 'colour'";
        QTest::newRow("no sheet") << QStringLiteral("name: X\n") + minimalPalette << "the style has no [sheet] section";
        QTest::newRow("missing role") << QStringLiteral("name: X\n") + QString(minimalPalette).remove(QStringLiteral("Shadow: #000000\n")) + sheet
                                      << "no colour for 'Shadow'";
        QTest::newRow("unknown role") << QStringLiteral("name: X\n") + minimalPalette + QStringLiteral("Frame: #000000\n") + sheet
                                      << "line 23: unknown colour role 'Frame'";
        QTest::newRow("unknown group") << QStringLiteral("name: X\n") + minimalPalette + QStringLiteral("Hidden.Text: #000000\n") + sheet
                                       << "line 23: unknown colour group 'Hidden'";
        QTest::newRow("bad colour") << QStringLiteral("name: X\n") + minimalPalette + QStringLiteral("Disabled.Text: #12345\n") + sheet
                                    << "line 23: '#12345' is not a colour";
        // Only repeating the same key is an error; "Disabled.Text" after "Text" is accepted, as
        // parseAcceptsAMinimalStyle shows.
        QTest::newRow("role twice") << QStringLiteral("name: X\n") + minimalPalette + QStringLiteral("Text: #000000\n") + sheet
                                    << "line 23: 'Text' is given twice";
    }
    void parseRejectsDamagedStyles()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        StyleData style;
        QString why;
        QVERIFY(!parseStyleData(text, &style, &why));
        // The whole message is compared, so a change to the parser's wording or line counting has
        // to be made in the table as well.
        QCOMPARE(why, error);
    }
};

// The class with Q_OBJECT is declared in this source file, so the generated moc code is included
// below it, where the class is known.
QTEST_MAIN(TestStyles)
#include "tst_styles.moc"
