#pragma once
#include <QImage>
#include <QSize>

// A picture painted smaller than it was decoded is smoothed on the way, which costs a large view
// a good part of a frame at every paint, on the GUI thread. The picture prescaled once, off that
// thread, to exactly the device pixels it covers is painted pixel for pixel instead; the averaging
// scale it is prescaled with also keeps more of the picture than sampling does. A picture that is
// enlarged is painted as it is, each of its pixels a sharp block, and is not prescaled.
namespace Prescale {

// The device pixels that an area of this size in device-independent pixels covers.
QSize devicePixels(QSize size, qreal ratio);

// Whether a picture of this size, painted over that many device pixels, is smoothed: pixels are
// dropped in at least one direction.
bool smoothed(QSize picture, QSize device);

// The picture prescaled to exactly size, each of its pixels the average of the picture pixels it
// covers, in a format that paints as a plain copy onto the window.
QImage prescaled(const QImage &picture, QSize size);

} // namespace Prescale
