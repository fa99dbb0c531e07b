#pragma once
#include <QSize>
#include <QtGlobal>

// libjpeg decodes a JPEG at n/8 of its stored size, and every JPEG reader here asks it for the
// smallest such picture that still covers the size shown. The readers differ only in the
// reductions they may ask for and in how the reduced size comes out.
namespace JpegScale {

enum class Steps {
    Eighths, // any n from 1 to 8: our own reader, which sets libjpeg's scale itself
    Halves,  // 1/8, 1/4, 1/2 or 1: what Qt's reader asks libjpeg for
};
enum class Rounding {
    Up,   // as libjpeg gives it
    Down, // as Qt's reader gives it: asked for the stored size divided, it scales to exactly that
};

// The size of a picture of size natural decoded at eighths/8.
inline QSize reducedSize(QSize natural, int eighths, Rounding rounding = Rounding::Up)
{
    const qint64 up = rounding == Rounding::Up ? 7 : 0;
    return QSize(int((qint64(natural.width()) * eighths + up) / 8), int((qint64(natural.height()) * eighths + up) / 8));
}

// The fewest eighths, of those steps allows, that leave the picture no smaller than shown either
// way; 8, no reduction, when no fewer do or a size is invalid.
inline int eighthsFor(QSize natural, QSize shown, Steps steps, Rounding rounding = Rounding::Up)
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
