#pragma once
#include "decode/common/pixelallocator.h"

#include <QImage>
#include <QImageIOHandler>
#include <QSize>

class QIODevice;

namespace JpegReduce {

// A colour or grey JPEG decoded by libjpeg at eighths/8 of its stored size, turned upright as
// how says, in the colour space Qt's reader gives the file. It stands in for Qt's reader, so it is
// strict: a null picture for anything that is not plainly right (any warning or error of
// libjpeg's, data that ends early, inks, a picture larger than maxPictureBytes), and the caller
// then decodes with Qt's reader, which reports in its own words. A file past the scan limit, or
// whose decode needs more than maxPictureBytes of libjpeg, is refused instead: PictureError in the
// words of decode/jpeg/jpegbounds.h, as the header walk refuses it. Reads from the start of file;
// RGB32 or Grayscale8 as Qt's reader gives them; made in the memory allocate offers where it does
// (decode/jpeg/jpegscale.h tells the size at eighths). With two threads, a big picture of a file
// on disk is read by two, each taking a part of the rows: the same pixels and the same refusals,
// sooner.
QImage read(QIODevice &file, int eighths, QImageIOHandler::Transformations how, qint64 maxPictureBytes,
            const PixelAllocator &allocate = {}, int threads = 1);

// For tests: how many second threads have been started so far.
int secondThreadsStartedForTesting();

} // namespace JpegReduce
