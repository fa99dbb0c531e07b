#include "platform/errors.h"
#include "platform/dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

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

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QStringLiteral("vismora");
    name = name.section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

void showErrorBox(const QString &message)
{
    dialogs().error(errorBoxText(message));
}

void guarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const VismoraError &e) {
        showErrorBox(e.message());
    } catch (const std::exception &e) {
        showErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
