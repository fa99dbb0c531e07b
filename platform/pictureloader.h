#pragma once
#include <QImage>
#include <QString>
#include <QtGlobal>

// Limits that keep one damaged or hostile file from taking the program down with it.
struct PictureLoadLimits {
    // Largest picture accepted, checked against the size a file claims before decoding:
    // a 100-megapixel panorama loads, a small file claiming 100000 x 100000 is refused at once.
    qint64 maxPixels = 250'000'000;
    // What a decoder may allocate for one picture (Qt's own default of 256 MB is too small
    // for big panoramas).
    int allocationLimitMB = 1024;
    // EMF and WMF files are drawn by a helper process that is stopped after this long ...
    int metafileTimeoutMs = 10'000;
    // ... and may not grow beyond this much address space.
    qint64 metafileMemoryBytes = 1024LL * 1024 * 1024;
};

// Loads a picture file by its extension (.bmp .jpg .jpeg .ico .gif .png .tif .tiff .emf .wmf).
// Returns the picture at its natural size, or raises PictureError with the decoder's own words.
// A JPEG or TIFF is turned upright by its EXIF orientation; of a picture with several frames
// or pages the first is returned; of an icon with several sizes the largest.
QImage loadPicture(const QString &path);
QImage loadPicture(const QString &path, const PictureLoadLimits &limits);
