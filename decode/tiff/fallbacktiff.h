#pragma once
#include "decode/common/fallbackread.h"

#include <QtGlobal>

class QIODevice;

// A TIFF's first page through libtiff itself: its RGBA reading, which takes tiled and planar
// layouts that Qt's plugin does not, and for grey and RGB samples of a depth that the RGBA reading
// has no way for (12 bits, say) an unpacking of our own. Turned upright by its orientation tag as
// Qt does. No single allocation inside libtiff or here may exceed maxAllocationBytes, and a libtiff
// error in the reading that gives the picture counts as failure.
FallbackRead readTiffWithLibtiff(QIODevice &file, qint64 maxPixels, qint64 maxAllocationBytes);

// Whether Qt's TIFF plugin would read this TIFF's pixels wrongly without refusing it: 16-bit
// samples in separate planes, which it reads as if they were one. Such a file is read with
// readTiffWithLibtiff first. The device's position is kept.
bool tiffMisreadByQt(QIODevice &file, qint64 maxAllocationBytes);
