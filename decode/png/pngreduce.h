#pragma once
#include "decode/common/pixelallocator.h"

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

class QIODevice;

// A PNG read row by row with libpng and made smaller on the way by a whole factor
// (decode/common/boxreduction.h), so that only the reduced picture and a row or two are ever held.
// It stands in for Qt's reading of the whole file, so it is strict: a null picture for anything
// that is not plainly right (any complaint of libpng's, data that ends early, an interlaced
// picture, one larger than Qt's reader may allocate in maxPictureBytes), and the caller then
// decodes in full, which reports in its own words. Reads from the start of file; colours as
// stored, in the colour space Qt's reader gives the file (so the display conversion sees no
// difference); 8 bits a channel, RGB32, or premultiplied ARGB32 where the file has alpha; made in
// the memory allocate offers where it does.
QImage readPngReduced(QIODevice &file, int factor, qint64 maxPictureBytes, const PixelAllocator &allocate = {});

// A PNG chunk: the body's length, the type, the body and the checksum of type and body.
QByteArray pngChunk(const char *type, const QByteArray &body);
