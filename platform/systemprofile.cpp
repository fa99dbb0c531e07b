#include "platform/systemprofile.h"
#include "platform/lasting.h"

#include <QFile>

namespace SystemProfile {

QByteArray standardCmyk(qint64 maxBytes)
{
    // A decode left running at the end may still convert with it.
    return lasting<QByteArray>([maxBytes] {
        QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
        return file.open(QIODevice::ReadOnly) && file.size() <= maxBytes ? file.readAll() : QByteArray();
    });
}

} // namespace SystemProfile
