#pragma once
#include "platform/pictureloader.h"

#include <limits>

class QIODevice;

// Whom a decode is for: the screen's decode hands the decoder's warnings on to the log; a decode
// ahead keeps the log quiet (what libpng and libtiff print is passed on all the same).
enum class DecodeFor { Screen, Ahead };

// The one raster decode, run in the program for JPEG and PNG and in the confined helper for the
// other kinds. Reads the picture in file with Qt's reader for format, or, for valid files that
// reader refuses, with our own; turns it upright; of an icon takes the largest entry. A JPEG is
// reduced by libjpeg to no less than shown(natural). Gives a null picture, decoding nothing,
// when the decoded picture would take more than maxBytes. Raises PictureError in the decoder's
// own words. The colours are as stored, not yet the display's.
LoadedPicture decodeRaster(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown = {},
                           qint64 maxBytes = std::numeric_limits<qint64>::max(),
                           DecodeFor purpose = DecodeFor::Screen);

// The loader's words for a picture larger than the limits allow.
QString tooLargeMessage(QSize size, const PictureLoadLimits &limits);
