#pragma once
#include <QSize>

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
QSize reducedSize(QSize natural, int eighths, Rounding rounding = Rounding::Up);

// The fewest eighths, of those steps allows, that leave the picture no smaller than shown either
// way; 8, no reduction, when no fewer do or a size is invalid.
int eighthsFor(QSize natural, QSize shown, Steps steps, Rounding rounding = Rounding::Up);

} // namespace JpegScale
