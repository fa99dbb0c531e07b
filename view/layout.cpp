/*
 * Turns view and picture sizes into placements, zoom percents and zoomed sizes without keeping
 * state; both placement functions take left and top from centred().
 */
#include "view/layout.h"
#include "picture/shownsize.h"

#include <climits>
#include <cmath>

namespace Layout {

qint64 roundHalfEven(double x)
{
    // The default rounding mode is to nearest with ties to even.
    return static_cast<qint64>(std::nearbyint(x));
}

int centred(int outer, int size)
{
    const int place = (outer - size) / 2;
    return place < 0 ? 0 : place;
}

Placement keepSize(int outerW, int outerH, int w, int h)
{
    return {centred(outerW, w), centred(outerH, h), w, h, 100};
}

Placement proportional(int outerW, int outerH, int w, int h)
{
    Placement p;
    if (w <= 0 || h <= 0) {
        // Nothing to fit: an empty control in the middle, counted as natural size.
        p.left = centred(outerW, 0);
        p.top = centred(outerH, 0);
        p.procent = 100;
        return p;
    }
    const QSize fit = ShownSize::proportionalFit(outerW, outerH, w, h);
    p.width = fit.width();
    p.height = fit.height();
    p.left = centred(outerW, p.width);
    p.top = centred(outerH, p.height);
    // Clamped before narrowing to int; ties go to even, so a fitted width of 100 from 800 gives
    // 12.5 and stores 12.
    p.procent = int(qBound(qint64(INT_MIN), roundHalfEven(p.width * 100.0 / w), qint64(INT_MAX)));
    return p;
}

int zoomIn(int procent)
{
    const qint64 next = qint64(procent) + 25;
    return next > 500 ? 25 : int(next);
}

int zoomOut(int procent)
{
    const qint64 next = qint64(procent) - 25;
    // A percent of 0, stored for a filled view, gives -25 here and so wraps to 500.
    return next < 25 ? 500 : int(next);
}

int zoomed(int natural, int procent)
{
    // The product is taken in 64 bits before dividing: 333 at 50 gives 16650, then 166.
    return int(qBound(qint64(INT_MIN), qint64(natural) * procent / 100, qint64(INT_MAX)));
}

} // namespace Layout
