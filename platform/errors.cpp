#include "platform/errors.h"


QString quotedInMessage(const QString &text)
{
    constexpr qsizetype kShown = 200;
    return text.size() > kShown ? text.left(kShown) + QChar(0x2026) : text;
}

ConvertError ConvertError::notInteger(const QString &text)
{
    return ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(quotedInMessage(text)));
}

ListIndexError::ListIndexError(qint64 index)
    : VismoraError(QStringLiteral("List index out of bounds (%1)").arg(index))
{
}

FileOpenError::FileOpenError(const QString &path, const QString &reason)
    : VismoraError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason))
{
}

FileCreateError::FileCreateError(const QString &path, const QString &reason)
    : VismoraError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason))
{
}
