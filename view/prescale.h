#pragma once
#include <QImage>
#include <QSize>

// A picture painted smaller than it was decoded is smoothed on the way, which costs a large view
// a good part of a frame at every paint, on the GUI thread. A copy scaled once, off that thread,
// to exactly the device pixels the picture covers is painted pixel for pixel instead; the
// averaging scale it is made with also keeps more of the picture than sampling does. A picture
// that is enlarged is painted as it is, each of its pixels a sharp block, and needs no copy.
namespace Prescale {

// The device pixels that an area of this size in device-independent pixels covers.
QSize devicePixels(QSize size, qreal ratio);

// Whether a picture of this size, painted over that many device pixels, is smoothed: pixels are
// dropped in at least one direction.
bool smoothed(QSize picture, QSize device);

// The picture scaled to exactly size, every pixel of the copy the average of the picture pixels
// it covers, in a format that paints as a plain copy onto the window.
QImage scaledCopy(const QImage &picture, QSize size);

} // namespace Prescale
