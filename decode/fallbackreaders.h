#pragma once
#include <QImage>
#include <QSize>
#include <QtGlobal>

class QIODevice;

// Readers of our own for kinds of valid files that Qt's readers refuse. The loader turns to them
// only after Qt's reader failed, and reports Qt's words when they fail too, so they are strict:
// whatever is not plainly intact is left unread rather than patched up.
struct FallbackRead {
    QImage image;   // null when the file was not read
    QSize tooLarge; // the size the file claims, when that alone was reason to refuse it
};

// A BMP of 16 or 32 bits per pixel whose colours are packed by bit masks: masks of any width from
// 1 to 32 bits (each one run of bits), in a 40-byte header with three masks behind it or four
// (BI_ALPHABITFIELDS), or inside a V2, V3, V4 or V5 header; bottom-up or top-down. An alpha mask,
// where the header has one, gives the picture its alpha. The claimed size is held against maxPixels
// before anything is allocated, and the pixel rows must lie wholly within the file.
FallbackRead readMaskedBmp(QIODevice &file, qint64 maxPixels);

// A TIFF's first page through libtiff itself: its RGBA reading, which takes tiled and planar
// layouts that Qt's plugin does not, and for grey and RGB samples of a depth that the RGBA reading
// has no way for (12 bits, say) an unpacking of our own. Turned upright by its orientation tag as
// Qt does. No single allocation inside libtiff or here may exceed maxAllocationBytes, and a libtiff
// error in the reading that gives the picture counts as failure.
FallbackRead readTiffWithLibtiff(QIODevice &file, qint64 maxPixels, qint64 maxAllocationBytes);

// Whether Qt's TIFF plugin would read this TIFF's pixels wrongly without refusing it: 16-bit
// samples in separate planes, which it reads as if they were one. Such a file is read with
// readTiffWithLibtiff first. The device's position is kept.
bool tiffMisreadByQt(QIODevice &file, qint64 maxAllocationBytes);
