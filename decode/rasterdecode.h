#pragma once
#include "picture/loadedpicture.h"

#include <functional>
#include <limits>

class QIODevice;

// The one raster decode, run in the program for JPEG and PNG and in the confined helper for the
// other kinds. Reads the picture in file with Qt's reader for format, or, for valid files that
// reader refuses, with our own; turns it upright; of an icon takes the largest entry. A JPEG is
// reduced by libjpeg to no less than shown.of(natural), a PNG or TIFF by our own reducing readers
// (platform/pngreduce.h, platform/tiffreduce.h) where they can, else decoded in full. Gives a null picture, decoding nothing,
// when the decoded picture would take more than maxBytes. Raises PictureError in the decoder's
// own words, or in the loader's for a JPEG past the scan and memory bounds, which is refused
// before any reader starts on it (decode/jpeg/jpegbounds.h). The colours are as stored, not yet
// the display's.
// canvas, when given, offers memory of the caller's for the picture of the size and format the
// decoder announces (a null image declines); a decoder that can read into it does, and saves a
// copy.
using Canvas = std::function<QImage(QSize size, QImage::Format format)>;
LoadedPicture decodeRaster(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown = {},
                           qint64 maxBytes = std::numeric_limits<qint64>::max(),
                           DecodeFor purpose = DecodeFor::Screen, const Canvas &canvas = {});

// The loader's words for a picture larger than the limits allow.
QString tooLargeMessage(QSize size, const PictureLoadLimits &limits);
