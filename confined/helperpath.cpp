#include "confined/helperpath.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifndef VISMORA_HELPER_FROM_PROGRAM
#define VISMORA_HELPER_FROM_PROGRAM "../libexec/vismora"
#endif

QString helperPath(const QString &name, const char *builtPath)
{
    if (QCoreApplication::instance()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        for (const QString &dir : {programDir + QLatin1Char('/') + QLatin1String(VISMORA_HELPER_FROM_PROGRAM),
                                   programDir}) {
            const QFileInfo candidate(dir + QLatin1Char('/') + name);
            if (candidate.isFile() && candidate.isExecutable())
                return candidate.filePath();
        }
    }
    const QFileInfo built(QString::fromLocal8Bit(builtPath));
    if (builtPath[0] && built.isFile() && built.isExecutable())
        return built.filePath();
    return {};
}
