#include "platform/systemprofile.h"

#include <QFile>

namespace SystemProfile {

QByteArray standardCmyk(qint64 maxBytes)
{
    // Never destroyed, as what platform/lasting.h makes: a decode left running at the end may still convert.
    static const QByteArray *profile = [maxBytes] {
        QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
        return new QByteArray(file.open(QIODevice::ReadOnly) && file.size() <= maxBytes ? file.readAll() : QByteArray());
    }();
    return *profile;
}

} // namespace SystemProfile
