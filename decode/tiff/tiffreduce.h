#pragma once
#include "decode/common/pixelallocator.h"

#include <QImage>
#include <QtGlobal>

class QIODevice;

// A TIFF's first page read and made smaller on the way by a whole factor (decode/common/boxreduction.h),
// then turned upright by its orientation tag as Qt's reader turns it: 8-bit RGB, RGBA and grey
// in strips one row at a time, every other layout with libtiff's RGBA interface a band of strips
// or tiles at a time, so that only the reduced picture and a row or a band are ever held. It
// stands in for the full decode, so it is strict: a null picture for layouts the RGBA interface
// cannot read, floating-point samples, strips or tiles too large to read a band at a time, a
// picture larger than the full decode may allocate in maxPictureBytes, and any error libtiff
// reports or any warning while the pixels are read; the caller then decodes in full, which
// reports in its own words. Colours as stored; RGB32, or premultiplied ARGB32 where the file has
// alpha; made in the memory allocate offers where it does and the picture needs no turning.
// iccProfile gets the file's ICC profile, if it has one.
QImage readTiffReduced(QIODevice &file, int factor, qint64 maxPictureBytes, QByteArray *iccProfile,
                       const PixelAllocator &allocate = {});
