#pragma once
#include <QImage>
#include <QString>
#include <QtGlobal>

#include "picture/shownsize.h"

#include <functional>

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
    // A decode that has not ended after this long is given up and reported as failed. A helper
    // process is killed; a decoder inside the program cannot be stopped and is left to end on
    // its own.
    int decodeTimeoutMs = 20'000;
    // Threads one decode may take. A big JPEG is read by two where it may: the picture the view
    // waits for, not those decoded ahead beside each other.
    int decodeThreads = 1;
};

// The decoder a file's extension chooses ("jpeg", "png", "gif", ...); empty for metafiles and
// anything that is no picture.
QByteArray pictureDecoder(const QString &path);

// Loads a picture file by its extension (.bmp .jpg .jpeg .ico .gif .png .tif .tiff .emf .wmf).
// Returns the picture at its natural size, or raises PictureError with the decoder's own words.
// JPEG and PNG are decoded in the program, the other kinds in confined helper processes
// (confined/rasterhelpers.h, confined/metafileloader.h).
// A JPEG or TIFF is turned upright by its EXIF orientation; of a picture with several frames
// or pages the first is returned; of an icon with several sizes the largest.
QImage loadPicture(const QString &path);
QImage loadPicture(const QString &path, const PictureLoadLimits &limits);

struct LoadedPicture {
    QImage image;  // smaller than natural when the decoder could reduce it for the view
    QSize natural; // the picture's own size, upright
    // Made ahead for a view that paints the picture smaller than decoded: the picture scaled to
    // the device pixels it will be painted at (view/prescale.h). Never made by the loader.
    QImage prescaled;
    bool isNull() const { return image.isNull(); }
    bool reduced() const { return !image.isNull() && image.size() != natural; }
    // Whether it holds enough detail for a view that shows it at shown.of(natural).
    bool sufficesFor(const ShownSize &shown) const;
};

// Like loadPicture, but a picture shown smaller than its natural size is decoded reduced to no
// less than the size shown: a JPEG with the decoder's own reduction (1/2, 1/4 or 1/8), a PNG or
// TIFF by a whole factor, averaged as it is read. Failures raise the same PictureError, in the
// same words, as loadPicture.
LoadedPicture loadPictureForView(const QString &path, const ShownSize &shown,
                                 const PictureLoadLimits &limits = PictureLoadLimits());

// Decodes as loadPictureForView does, for pictures decoded ahead: gives a null picture on any
// failure (the file is decoded again for the screen, which reports in the decoder's words), for
// metafiles, and when the decoded picture would take more than maxBytes.
LoadedPicture decodeInBackground(const QString &path, const ShownSize &shown, qint64 maxBytes,
                                 const PictureLoadLimits &limits = PictureLoadLimits());

// Unlike loadPicture, loadPictureForView and decodeInBackground give the picture in the display's
// colours (platform/colour.h), converted at the size decoded.

// Every function here may run on any thread, several at once: each hears only its own decoder's
// messages. Call this once on the GUI thread before decoding on others, so that the listening
// is set up before other threads print.
void prepareBackgroundDecoding();

// For tests only: runs on the decoding thread at the start of every raster decode (before a
// helper is asked), so a test can stand in for a decoder that never ends; it may also throw
// PictureError. An empty one removes it.
void setDecodeHookForTesting(std::function<void(const QString &path)> hook);
