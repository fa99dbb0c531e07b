#pragma once
#include <QImage>
#include <QSize>

#include <functional>

// Memory of the caller's that a reader may decode into: asked for a picture of the size and format
// the reader announces, it gives a picture made in that memory, or a null one to decline. A reader
// that can read into it does, and the picture then needs no copy (the helper offers the pages of
// the memory file its answer goes into).
using PixelAllocator = std::function<QImage(QSize size, QImage::Format format)>;
