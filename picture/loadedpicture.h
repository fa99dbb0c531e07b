#pragma once
#include "picture/shownsize.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>

// What both sides of the process wall know of a picture being decoded: the limits a decode keeps
// to and what it gives back.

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
    // A decode that has not ended after this long is given up and reported as failed; its
    // helper process is killed.
    int decodeTimeoutMs = 20'000;
    // Threads one decode may take. A big JPEG is read by two where it may: the picture the view
    // waits for, not those decoded ahead beside each other.
    int decodeThreads = 1;

    qint64 allocationLimitBytes() const { return qint64(allocationLimitMB) * 1024 * 1024; }
};

// Whom a decode is for: the screen's decode hands the decoder's warnings on to the log; a decode
// ahead keeps the log quiet (what libpng and libtiff print is passed on all the same).
enum class DecodeFor { Screen, Ahead };

struct LoadedPicture {
    QImage image;  // smaller than natural when the decoder could reduce it for the view
    QSize natural; // the picture's own size, upright
    // Made ahead for a view that paints the picture smaller than decoded: the picture scaled to
    // the device pixels it will be painted at (view/prescale.h). Never made by the loader.
    QImage prescaled;
    bool isNull() const { return image.isNull(); }
    bool reduced() const { return !image.isNull() && image.size() != natural; }
    // Whether it holds enough detail for a view that shows it at shown.of(natural).
    bool sufficesFor(const ShownSize &shown) const
    {
        if (image.isNull())
            return false;
        if (!reduced())
            return true;
        const QSize want = shown.of(natural);
        return image.width() >= want.width() && image.height() >= want.height();
    }
};

// The largest file played as an animation; a larger one is shown still. The whole file is held
// while it plays, by the viewer and by the helper that reads its frames.
inline constexpr qint64 maxAnimationFileBytes = 512LL * 1024 * 1024;

// The longest colour profile taken anywhere: from a picture file, from a helper's answer, from the
// display; real ones stay well below a few megabytes.
inline constexpr qint64 maxIccProfileBytes = 16 * 1024 * 1024;

// A picture as a decoder hands it over the wall: the pixels, and what the viewer needs to show
// their colours, taken from the same file, so that the viewer never reads the file itself.
struct PictureAnswer {
    LoadedPicture picture;
    QByteArray profile; // the ICC profile the pixels are in; empty: sRGB
    bool inks = false;  // CMYK inks, four bytes a pixel (0 is no ink), rather than the format's colours
};
