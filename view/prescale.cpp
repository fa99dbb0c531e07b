#include "view/prescale.h"

#include <QSizeF>

namespace Prescale {

QSize devicePixels(QSize size, qreal ratio)
{
    return (QSizeF(size) * ratio).toSize();
}

bool smoothed(QSize picture, QSize device)
{
    return picture.width() > device.width() || picture.height() > device.height();
}

QImage scaledCopy(const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    QImage copy = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The window's own pixels are 32-bit; a copy in their layout is painted without conversion.
    const QImage::Format plain = copy.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (copy.format() != plain)
        copy.convertTo(plain);
    return copy;
}

} // namespace Prescale
