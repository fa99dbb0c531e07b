/*
 * Finds how far libjpeg may shrink a picture as it decodes: eighthsFor tries reductions from the
 * smallest up and sizes each with reducedSize.
 */
#include "decode/jpeg/jpegscale.h"

#include <QtGlobal>

namespace JpegScale {

QSize reducedSize(QSize natural, int eighths, Rounding rounding)
{
    // Adding 7 before dividing by 8 rounds up: 1001 pixels at one eighth give 126, not 125.
    const qint64 up = rounding == Rounding::Up ? 7 : 0;
    return QSize(int((qint64(natural.width()) * eighths + up) / 8), int((qint64(natural.height()) * eighths + up) / 8));
}

int eighthsFor(QSize natural, QSize shown, Steps steps, Rounding rounding)
{
    if (!natural.isValid() || !shown.isValid())
        return 8;
    for (int n = 1; n < 8; n = steps == Steps::Halves ? 2 * n : n + 1) {
        const QSize reduced = reducedSize(natural, n, rounding);
        if (reduced.width() >= shown.width() && reduced.height() >= shown.height())
            return n;
    }
    return 8;
}

} // namespace JpegScale
