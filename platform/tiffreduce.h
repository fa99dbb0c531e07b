#pragma once
#include <QImage>
#include <QtGlobal>

class QIODevice;

// A TIFF's first page read with libtiff's RGBA interface a band of rows at a time and made smaller
// on the way by a whole factor (platform/boxreduction.h), then turned upright by its orientation
// tag as Qt's reader turns it: only the reduced picture and one band are ever held. It stands in
// for the full decode, so it is strict: a null picture for layouts the RGBA interface cannot read,
// floating-point samples, strips or tiles too large to read a band at a time, a picture that
// would not fit in maxPictureBytes at 16 bits a channel, and any error libtiff reports or any
// warning while the pixels are read; the caller then decodes in full, which reports in its own
// words. Colours as stored; RGB32, or premultiplied ARGB32 where the file has alpha. iccProfile
// gets the file's ICC profile, if it has one.
QImage readTiffReduced(QIODevice &file, int factor, qint64 maxPictureBytes, QByteArray *iccProfile);
