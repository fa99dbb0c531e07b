/*
 * Looks for a helper's executable in a folder relative to the program, then beside the program,
 * then at the caller's builtPath, and returns the first executable file found.
 */
#include "confined/helperpath.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifndef VISMORA_HELPER_FROM_PROGRAM
// Taken from the program's folder, not the working directory: /opt/x/bin leads to
// /opt/x/libexec/vismora.
#define VISMORA_HELPER_FROM_PROGRAM "../libexec/vismora"
#endif

namespace {

// Known before the application object is: helpers may be started first thing.
QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
}

} // namespace

QString helperPath(const QString &name, const char *builtPath)
{
    const QString programDir = programFolder();
    for (const QString &dir : {programDir + QLatin1Char('/') + QLatin1String(VISMORA_HELPER_FROM_PROGRAM), programDir}) {
        const QFileInfo candidate(dir + QLatin1Char('/') + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.filePath();
    }
    const QFileInfo built(QString::fromLocal8Bit(builtPath));
    // builtPath may be empty, which skips this last resort, but must not be null.
    if (builtPath[0] && built.isFile() && built.isExecutable())
        return built.filePath();
    // An empty string means no candidate was usable.
    return {};
}
