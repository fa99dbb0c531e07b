#include "browse/folderrules.h"
#include "picture/picturekinds.h"

#include <QDir>

#include <cstring>
#include <iterator>

namespace FolderRules {

QString extension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return {};
    return path.mid(dot);
}

bool isPictureName(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    char lower[6];
    size_t n = 0;
    for (const char *c = dot + 1; *c; ++c) {
        if (n == sizeof lower - 1)
            return false;
        lower[n++] = char(*c >= 'A' && *c <= 'Z' ? *c + ('a' - 'A') : *c);
    }
    lower[n] = 0;
    return pictureKind(lower) != nullptr;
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
