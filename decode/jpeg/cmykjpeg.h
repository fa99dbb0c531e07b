#pragma once
#include "picture/loadedpicture.h"
#include "picture/shownsize.h"

class QIODevice;

// A CMYK or YCCK JPEG's own inks, which Qt's reader turns into RGB by a formula of its own: the
// inks are kept, so that the viewer can show them through the picture's profile.
namespace CmykJpeg {

// The inks of the CMYK JPEG in file, four bytes a pixel in a 32-bit picture (cyan, magenta,
// yellow, black; 0 is no ink, whether the file stores them inverted or not), reduced by
// libjpeg's eighths to no less than shown, turned upright. Null for a file that is no such JPEG
// or that libjpeg cannot read; the file is then decoded as any other JPEG.
LoadedPicture readInks(QIODevice &file, const ShownSize &shown, const PictureLoadLimits &limits);

} // namespace CmykJpeg
