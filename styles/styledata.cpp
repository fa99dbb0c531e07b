/*
 * Turns the text of style files into names, palettes and style sheets. parseStyleData walks the
 * lines once through header and palette and stops at the sheet; colour lines are only collected on
 * the way, and buildPalette checks and applies them when the whole text has been seen. Each helper
 * returns false through fail, which words the error, and that ends the parse. carriedStyles runs
 * this over the resource folder and keeps the styles that parse.
 */
#include "styles/styledata.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>

namespace {

// One colour line, held until the palette is built. The line number stays with it so that a role
// given twice can still be reported by line; group counts only when allGroups is false.
struct ColourEntry {
    int line;
    bool allGroups;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor colour;
};

// The roles a style must give: all of them but the placeholders of the enumeration.
QList<QPalette::ColorRole> requiredRoles()
{
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    QList<QPalette::ColorRole> result;
    for (int i = 0; i < roles.keyCount(); ++i) {
        const auto role = QPalette::ColorRole(roles.value(i));
        // Two names of the enumeration may share one value; contains keeps such a role from being
        // listed twice.
        if (role != QPalette::NoRole && role != QPalette::NColorRoles && !result.contains(role))
            result.append(role);
    }
    return result;
}

bool fail(QString *error, int line, const QString &why)
{
    if (error)
        *error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(why) : why;
    return false;
}

// A palette line "Role: colour" or "Group.Role: colour".
bool parseColourEntry(int lineNo, const QString &key, const QString &value, ColourEntry *entry, QString *error)
{
    const QMetaEnum roleEnum = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groupEnum = QMetaEnum::fromType<QPalette::ColorGroup>();
    *entry = ColourEntry{lineNo, true, QPalette::Active, QPalette::NoRole, QColor()};
    QString roleName = key;
    const qsizetype dot = key.indexOf(u'.');
    if (dot >= 0) {
        bool ok = false;
        const int group = groupEnum.keyToValue(key.left(dot).toLatin1().constData(), &ok);
        // The enumeration also names Current and All, whose values lie beyond NColorGroups; they
        // are refused here, since a key without a dot already means every group.
        // "Disabled.WindowText" has its dot at 8 and splits into "Disabled" and "WindowText".
        if (!ok || group >= QPalette::NColorGroups)
            return fail(error, lineNo, QStringLiteral("unknown colour group '%1'").arg(key.left(dot)));
        entry->allGroups = false;
        entry->group = QPalette::ColorGroup(group);
        roleName = key.mid(dot + 1);
    }
    bool ok = false;
    const int role = roleEnum.keyToValue(roleName.toLatin1().constData(), &ok);
    if (!ok || role == QPalette::NoRole || role >= QPalette::NColorRoles)
        return fail(error, lineNo, QStringLiteral("unknown colour role '%1'").arg(roleName));
    entry->role = QPalette::ColorRole(role);
    entry->colour = QColor::fromString(value);
    if (!entry->colour.isValid())
        return fail(error, lineNo, QStringLiteral("'%1' is not a colour").arg(value));
    return true;
}

// A header line: the name first, then at most one outline colour.
bool parseHeaderLine(int lineNo, const QString &key, const QString &value, QString *name, QColor *outline,
                     QString *error)
{
    // An empty name doubles as the sign that no header line has been accepted yet, which is why an
    // empty value is refused below.
    if (name->isEmpty()) {
        if (key != QLatin1String("name"))
            return fail(error, lineNo, QStringLiteral("the name must come first"));
        if (value.isEmpty())
            return fail(error, lineNo, QStringLiteral("the name is empty"));
        *name = value;
        return true;
    }
    // A valid outline means one was already given, so a second falls through to the unknown key
    // error, as does a second name.
    if (key == QLatin1String("outline") && !outline->isValid()) {
        *outline = QColor::fromString(value);
        if (!outline->isValid())
            return fail(error, lineNo, QStringLiteral("'%1' is not a colour").arg(value));
        return true;
    }
    return fail(error, lineNo, QStringLiteral("unknown key '%1'").arg(key));
}

// Roles for every group first, so a group's own colour wins wherever it stands in the file.
bool buildPalette(const QList<ColourEntry> &entries, QPalette *palette, QString *error)
{
    const QMetaEnum roleEnum = QMetaEnum::fromType<QPalette::ColorRole>();
    QList<QPalette::ColorRole> given;
    for (const ColourEntry &e : entries) {
        if (!e.allGroups)
            continue;
        if (given.contains(e.role))
            return fail(error, e.line, QStringLiteral("'%1' is given twice").arg(roleEnum.valueToKey(e.role)));
        given.append(e.role);
        palette->setColor(e.role, e.colour);
    }
    // Checked before the single groups are applied: a role given only as "Disabled.Window" still
    // counts as missing.
    for (const QPalette::ColorRole role : requiredRoles()) {
        if (!given.contains(role))
            return fail(error, 0, QStringLiteral("no colour for '%1'").arg(roleEnum.valueToKey(role)));
    }
    for (const ColourEntry &e : entries) {
        if (!e.allGroups)
            palette->setColor(e.group, e.role, e.colour);
    }
    return true;
}

} // namespace

bool parseStyleData(const QString &text, StyleData *style, QString *error)
{
    // "\r\n" stands first in the pattern so that a Windows line end counts as one break and the
    // reported line numbers stay right.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = text.split(lineBreak);
    enum class Section { Header, Palette } section = Section::Header;
    QString name;
    QColor outline;
    QList<ColourEntry> entries;
    int sheetStart = -1;

    // Finding the sheet ends the loop, so its lines are never taken for comments or colours.
    for (int i = 0; i < lines.size() && sheetStart < 0; ++i) {
        const int lineNo = i + 1;
        const QString line = lines.at(i).trimmed();
        // Only a # at the start of a line makes a comment; the one in "Window: #101214" belongs to
        // the value.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line == QLatin1String("[palette]")) {
            if (name.isEmpty())
                return fail(error, lineNo, QStringLiteral("the name must come first"));
            section = Section::Palette;
            continue;
        }
        if (line == QLatin1String("[sheet]")) {
            if (section != Section::Palette)
                return fail(error, lineNo, QStringLiteral("the sheet must follow the palette"));
            // Index of the line after the marker. If the marker is the last line, this equals the
            // number of lines and the sheet comes out empty.
            sheetStart = i + 1;
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        // Refuses a line without a colon (-1) and one with nothing before it (0). Later colons
        // stay in the value.
        if (colon <= 0)
            return fail(error, lineNo, QStringLiteral("expected 'key: value'"));
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (section == Section::Header) {
            if (!parseHeaderLine(lineNo, key, value, &name, &outline, error))
                return false;
            continue;
        }
        ColourEntry entry;
        if (!parseColourEntry(lineNo, key, value, &entry, error))
            return false;
        entries.append(entry);
    }

    if (name.isEmpty())
        return fail(error, 0, QStringLiteral("the style has no name"));
    if (sheetStart < 0)
        return fail(error, 0, QStringLiteral("the style has no [sheet] section"));
    QPalette palette;
    if (!buildPalette(entries, &palette, error))
        return false;
    // Written only after every check has passed, so a failed parse leaves the caller's style as it
    // was.
    style->name = name;
    style->outline = outline;
    style->palette = palette;
    // Taken from the untrimmed lines, which keeps the sheet's indentation; line ends of any kind
    // become "\n".
    style->sheet = lines.mid(sheetStart).join(u'\n');
    return true;
}

QList<StyleData> carriedStyles()
{
    QList<StyleData> styles;
    const QDir folder(QString::fromLatin1(carriedStyleFolder));
    const QStringList files = folder.entryList({QStringLiteral("*.style")}, QDir::Files, QDir::Name);
    for (const QString &fileName : files) {
        QFile file(folder.filePath(fileName));
        // Fresh for each file, so nothing carries over from the one before.
        StyleData style;
        QString error;
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("Style file %s cannot be read", qPrintable(file.fileName()));
            continue;
        }
        if (!parseStyleData(QString::fromUtf8(file.readAll()), &style, &error)) {
            qWarning("Style file %s is damaged: %s", qPrintable(file.fileName()), qPrintable(error));
            continue;
        }
        styles.append(style);
    }
    return styles;
}
