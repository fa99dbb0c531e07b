#include "platform/plaintext.h"

QString asMenuText(const QString &text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString asWindowTitle(const QString &text)
{
    // Qt shows a doubled mark as one.
    QString shown = text;
    return shown.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}
