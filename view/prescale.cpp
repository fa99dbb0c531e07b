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

QImage prescaled(const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    QImage scaled = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The window's own pixels are 32-bit; a picture in their layout is painted without conversion.
    const QImage::Format plain = scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (scaled.format() != plain)
        scaled.convertTo(plain);
    return scaled;
}

} // namespace Prescale
