#include "MenuFiler/foldercaption.h"

#include "platform/nativepath.h"

QString FolderCaption(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString folder = path;
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // "Ferie.2018" and "a.jpg" alike count as file names, as everywhere else in the program.
    if (folder.indexOf(QLatin1Char('.'), slash + 1) >= 0)
        folder.truncate(slash + 1);
    if (!NativePath::isDir(folder))
        return QString();
    // Any number of trailing separators is passed over ("a//" is the folder a as well).
    qsizetype end = folder.size();
    while (end > 0 && folder[end - 1] == QLatin1Char('/'))
        --end;
    if (end == 0)
        return QStringLiteral("/");
    const qsizetype start = folder.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    return folder.mid(start, end - start);
}
