#pragma once
#include "decode/rasterdecode.h"

#include <QImage>
#include <QImageIOHandler>
#include <QSize>

class QIODevice;

namespace JpegReduce {

// libjpeg decodes a JPEG at n/8 of its stored size for any n from 1 to 8, where Qt's reader asks
// only for 1/8, 1/4 and 1/2: the smallest n that leaves the picture no smaller than shown.
int eighthsFor(QSize natural, QSize shown);
// The picture as its orientation tag says it is seen: mirrored or flipped, then turned.
QImage upright(QImage image, QImageIOHandler::Transformations how);
// The size libjpeg gives a picture of that size decoded at eighths/8.
QSize reducedSize(QSize natural, int eighths);

// A colour or grey JPEG decoded by libjpeg at eighths/8 of its stored size, turned upright as
// how says, in the colour space Qt's reader gives the file. It stands in for Qt's reader, so it is
// strict: a null picture for anything that is not plainly right (any warning or error of
// libjpeg's, data that ends early, inks, a picture larger than maxPictureBytes), and the caller
// then decodes with Qt's reader, which reports in its own words. A file past the scan limit, or
// whose decode needs more than maxPictureBytes of libjpeg, is refused instead: PictureError in the
// words of decode/jpeg/jpegbounds.h, as the header walk refuses it. Reads from the start of file;
// RGB32 or Grayscale8 as Qt's reader gives them; made in the canvas's memory where it offers some.
// With two hands, a big picture of a file on disk is read by two threads, each taking a part of
// the rows: the same pixels and the same refusals, sooner.
QImage read(QIODevice &file, int eighths, QImageIOHandler::Transformations how, qint64 maxPictureBytes,
            const Canvas &canvas = {}, int hands = 1);

// For tests: how many second hands have been started so far.
int lowerHandsStartedForTesting();

} // namespace JpegReduce
