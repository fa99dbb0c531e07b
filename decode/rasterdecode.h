#pragma once
#include "decode/common/pixelallocator.h"
#include "picture/loadedpicture.h"

#include <limits>

class QIODevice;

// The one raster decode, run in the confined helper (and in one process by the tests, benchmarks
// and fuzz targets). Reads the picture in file with Qt's reader for format, or, for valid files
// that reader refuses, with our own; turns it upright; of an icon takes the largest entry. A JPEG
// is reduced by libjpeg to no less than shown.of(natural), a PNG or TIFF by our own reducing
// readers (decode/png/pngreduce.h, decode/tiff/tiffreduce.h) where they can, else decoded in
// full. Gives a null picture, decoding nothing, when the decoded picture would take more than
// maxBytes. Raises PictureError in the decoder's own words, or in the loader's for a JPEG past the
// scan and memory bounds, which is refused before any reader starts on it
// (decode/jpeg/jpegbounds.h). The colours are as stored, not yet the display's. A reader that can
// decode into the memory allocate offers does.
LoadedPicture decodeRaster(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown = {},
                           qint64 maxBytes = std::numeric_limits<qint64>::max(),
                           DecodeFor purpose = DecodeFor::Screen, const PixelAllocator &allocate = {});
