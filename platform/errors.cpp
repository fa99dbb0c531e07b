/*
 * Builds the message texts of the program's exceptions. The static functions return the exception
 * by value and leave throwing to the caller. System error numbers become words through
 * qt_error_string, and decoder names are put in capitals by one shared helper.
 */
#include "platform/errors.h"


QString quotedInMessage(const QString &text)
{
    constexpr qsizetype kShown = 200;
    // 200 characters pass whole; 201 become the first 200 and an ellipsis.
    return text.size() > kShown ? text.left(kShown) + QChar(0x2026) : text;
}

ConvertError ConvertError::notInteger(const QString &text)
{
    return ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(quotedInMessage(text)));
}

namespace {

QString kindName(const QByteArray &decoder)
{
    return QString::fromLatin1(decoder).toUpper();
}

} // namespace

PictureError PictureError::cannotOpen(int error)
{
    return PictureError(QStringLiteral("Cannot open the file: %1").arg(qt_error_string(error)));
}

PictureError PictureError::decoderMissing(const QByteArray &decoder, const QString &program)
{
    // Both values go into one arg call, so a "%2" inside the first is not taken for a placeholder.
    return PictureError(
        QStringLiteral("The %1 decoder (%2) is missing from the installation").arg(kindName(decoder), program));
}

PictureError PictureError::decoderNotStarted(const QByteArray &decoder, int error)
{
    return PictureError(
        QStringLiteral("The %1 decoder could not be started: %2").arg(kindName(decoder), qt_error_string(error)));
}

PictureError PictureError::decoderFailed(const QByteArray &decoder)
{
    return PictureError(QStringLiteral("The %1 decoder failed on this file").arg(kindName(decoder)));
}

PictureError PictureError::unreadableAnswer(const QByteArray &decoder)
{
    return PictureError(QStringLiteral("The %1 decoder gave an unreadable answer").arg(kindName(decoder)));
}

PictureError PictureError::tookTooLong(int timeoutMs)
{
    // Dividing by a double keeps fractions: 1500 ms reads as 1.5 seconds, 30000 as 30.
    return PictureError(QStringLiteral("The picture took longer than %1 seconds to decode and was given up")
                            .arg(timeoutMs / 1000.0));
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
