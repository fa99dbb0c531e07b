#include "browse/folderrules.h"
#include "platform/picturekinds.h"

#include <QDir>

#include <iterator>

namespace FolderRules {

QString extension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return {};
    return path.mid(dot);
}

QString lowerAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(char16_t(c.unicode() + 32));
    return out;
}

bool isPictureExtension(const QString &e)
{
    return e.startsWith(QLatin1Char('.')) && pictureKind(QStringView(e).mid(1)) != nullptr;
}

bool isPictureName(const QString &name)
{
    // Asked of every entry of a folder, so it allocates nothing: the extension is lowered
    // (ASCII letters only) into a small buffer. No picture extension is longer than it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || name.indexOf(QLatin1Char('/'), dot) >= 0)
        return false;
    const QStringView suffix = QStringView(name).mid(dot + 1);
    char16_t lowered[8];
    if (suffix.size() > qsizetype(std::size(lowered)))
        return false;
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        const char16_t c = suffix[i].unicode();
        lowered[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
    return pictureKind(QStringView(lowered, suffix.size())) != nullptr;
}

QString folderWithSeparator(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString folderWithoutSeparator(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0 || path.at(slash - 1) == QLatin1Char('/'))
        return path.left(slash + 1);
    return path.left(slash);
}

QString commandLineFolder(const QString &argument, const QString &workingDir)
{
    if (argument.isEmpty())
        return {};
    // Made absolute because the folder is stored and reopened from wherever the next start is.
    // Only "/" makes a path absolute here; Qt would also take ":name" for one (its resource
    // paths) and leave a folder of that name in the working folder unfound.
    QString p = argument;
    if (!argument.startsWith(QLatin1Char('/'))) {
        const QString base = QDir(workingDir).absolutePath();
        p = base.endsWith(QLatin1Char('/')) ? base + argument : base + QLatin1Char('/') + argument;
    }
    if (argument.endsWith(QLatin1Char('/')) && !p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    if (!extension(p).isEmpty())
        p = folderWithSeparator(p);
    return p;
}

QString cutDroppedPath(const QString &path)
{
    return path.left(254);
}

} // namespace FolderRules
