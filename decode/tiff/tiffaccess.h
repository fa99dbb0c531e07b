#pragma once
#include <QImage>

#include <tiffio.h>

#include <memory>

class QIODevice;

// libtiff on a Qt device, for our own TIFF readers (decode/tiff/fallbacktiff.cpp,
// decode/tiff/tiffreduce.cpp).

struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// What libtiff has reported on one handle, counted: nothing is printed, so a decode on another
// thread hears none of it, and each reader judges it for itself.
struct TiffComplaints {
    int errors = 0;
    int warnings = 0;
};

// The TIFF in file, from its start, with its first directory read: read through the device,
// nothing written or mapped, no single allocation inside libtiff over maxAllocationBytes (which
// keeps a crafted file from making it reserve gigabytes for one strip or table). Null when
// libtiff cannot open it.
TiffHandle openTiff(QIODevice &file, qint64 maxAllocationBytes, TiffComplaints &complaints);

// A picture read in the order its rows are stored, turned by its orientation tag as Qt's TIFF
// reader turns it: mirror first, then turn.
QImage tiffUpright(const QImage &image, int orientation);
