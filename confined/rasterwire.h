#pragma once
// What the loader and its raster decoder process (vismora-raster) say to each other over a
// sequenced-packet socket, one datagram each way per request. A picture's request carries two
// descriptors: the picture file, open for reading, and an empty memory file the loader made,
// into which the decoder writes the pixels from offset 0; the loader then maps them in place.
// An animation is read frame by frame by a reader the decoder keeps: its start carries the file
// alone, each frame's request the memory file alone.
#include <cstdint>

namespace rasterwire {

struct Request {
    enum Kind : std::int32_t { Picture = 0, StartFrames = 1, NextFrame = 2 };
    std::int32_t kind;
    std::int64_t maxBytes;  // a larger picture is not decoded (Reply::NotDecoded)
    std::int64_t maxPixels; // the loader's limits, as PictureLoadLimits has them
    std::int32_t allocationLimitMB;
    std::int32_t ahead;     // 1: decoded ahead of the screen, so Qt's warnings are dropped
    char format[8];         // Qt's reader, NUL-terminated
    // The size the picture is shown at, as ShownSize has it (its Mode and size): a smaller one
    // lets the decoder reduce it.
    std::int32_t shownMode;
    std::int32_t shownWidth, shownHeight;
};

struct Reply {
    enum Status : std::int32_t { Decoded = 0, Failed = 1, NotDecoded = 2 };
    std::int32_t status;
    // Decoded: the picture's layout in the memory file, as QImage has it, and its natural size,
    // larger where it was reduced.
    std::int32_t width, height, bytesPerLine, format, colorCount;
    std::int32_t naturalWidth, naturalHeight;
    std::uint32_t colors[256];
    // Failed: the decoder's own words, UTF-8, NUL-terminated.
    char message[2048];
};

} // namespace rasterwire
