/*
 * Turns the settings into the text lines of their file and back, and works out the file's path. A
 * value is known only by its position: its place in lines() is the index parse() reads it from, so
 * both must change together. A VismoraError met while reading is caught here and becomes a message
 * beside values that can still be used.
 */
#include "app/settings.h"

#include "platform/errors.h"
#include "platform/integertext.h"
#include "platform/linelist.h"
#include "platform/nativepath.h"

#include <QStandardPaths>

QStringList Settings::lines() const
{
    return {designName,
            seconds,
            QString::number(width),
            QString::number(height),
            keepSize ? QStringLiteral("1") : QStringLiteral("0"),
            fileList ? QStringLiteral("1") : QStringLiteral("0"),
            controlPanel ? QStringLiteral("1") : QStringLiteral("0"),
            dir,
            QString::number(nummer),
            QString::number(left),
            QString::number(top)};
}

Settings Settings::parse(const QStringList &lines, QString *problem)
{
    Settings s;
    auto note = [problem](const QString &message) {
        if (problem && problem->isEmpty())
            *problem = message;
    };
    auto text = [&](int index, QString &into) {
        try {
            into = LineList::at(lines, index);
            return true;
        } catch (const VismoraError &e) {
            note(e.message());
            return false;
        }
    };
    // apply runs only after both the fetch and the parse succeed, so a failure leaves the field's
    // initial value.
    auto number = [&](int index, auto apply) {
        QString t;
        if (!text(index, t))
            return;
        try {
            apply(parseInteger(t));
        } catch (const VismoraError &e) {
            note(e.message());
        }
    };
    text(0, s.designName);
    // The text is held to 1..60 but the number is kept as read: a line of 90 gives seconds "60"
    // and secondsValue 90.
    number(1, [&](qint32 v) { s.secondsValue = v; s.seconds = QString::number(qBound(1, v, 60)); });
    number(2, [&](qint32 v) { s.width = v; });
    number(3, [&](qint32 v) { s.height = v; });
    // 2 reads as true and is written back as 1.
    number(4, [&](qint32 v) { s.keepSize = flag(v); });
    number(5, [&](qint32 v) { s.fileList = flag(v); });
    number(6, [&](qint32 v) { s.controlPanel = flag(v); });
    text(7, s.dir);
    number(8, [&](qint32 v) { s.nummer = v; });
    number(9, [&](qint32 v) { s.left = v; });
    number(10, [&](qint32 v) { s.top = v; });
    return s;
}

SettingsFile SettingsFile::read(const QString &path)
{
    SettingsFile file;
    // Stays true when the read below fails, which tells an unreadable file from a missing one.
    file.exists = NativePath::isFile(path);
    if (!file.exists)
        return file;
    try {
        file.lines = LineList::read(path);
    } catch (const VismoraError &e) {
        file.problem = e.message();
    }
    return file;
}

SettingsPaths settingsPaths()
{
    SettingsPaths p;
    p.config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    p.program = p.config + QStringLiteral("/Vismora");
    p.folder = p.program + QStringLiteral("/Indstillinger");
    p.settings = p.folder + QStringLiteral("/egenskaber.txt");
    p.recent = p.folder + QStringLiteral("/reopendir.txt");
    return p;
}
