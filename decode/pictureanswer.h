#pragma once
#include "decode/rasterdecode.h"

#include <QByteArray>

class QIODevice;

// Decodes as decodeRaster does and adds the colours: the profile Qt's reader took with the
// pixels, else the one the file embeds where Qt's reader leaves it out; a CMYK JPEG is read as
// its inks. A null picture where decodeRaster gives one.
PictureAnswer decodeAnswer(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown, qint64 maxBytes, DecodeFor purpose, const PixelAllocator &allocate = {});
