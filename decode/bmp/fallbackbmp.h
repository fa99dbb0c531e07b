#pragma once
#include "decode/common/fallbackread.h"

#include <QtGlobal>

class QIODevice;

// A BMP of 16 or 32 bits per pixel whose colours are packed by bit masks: masks of any width from
// 1 to 32 bits (each one run of bits), in a 40-byte header with three masks behind it or four
// (BI_ALPHABITFIELDS), or inside a V2, V3, V4 or V5 header; bottom-up or top-down. An alpha mask,
// where the header has one, gives the picture its alpha. The claimed size is held against maxPixels
// before anything is allocated, and the pixel rows must lie wholly within the file.
FallbackRead readMaskedBmp(QIODevice &file, qint64 maxPixels);
