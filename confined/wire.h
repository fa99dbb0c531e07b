#pragma once
// What the viewer and its raster decoder processes (vismora-raster) say to each other over a
// sequenced-packet socket, one datagram each way per request. A request carries two
// descriptors: the picture file, open for reading, and an empty memory file the viewer made, into
// which the decoder writes its answer from offset 0 (the pixels, then the colour profile), then
// unmaps and closes it before replying; the viewer seals it against writing before it reads it.
// An animation is read frame by frame by a reader the decoder keeps: its start carries the file
// (a sealed copy) and the memory file for the frame list, each frame's request the memory file.
// The viewer trusts no field of a reply: every one is checked (confined/reply.h).
#include <cstdint>

namespace wire {

struct Request {
    enum Kind : std::int32_t { Picture = 0, StartFrames = 1, NextFrame = 2 };
    std::int32_t kind;
    std::int64_t maxBytes;  // a larger picture is not decoded (Reply::NotDecoded)
    std::int64_t maxPixels; // the viewer's limits, as PictureLoadLimits has them
    std::int32_t allocationLimitMB;
    std::int32_t ahead;   // 1: decoded ahead of the screen, so Qt's warnings are dropped
    std::int32_t threads; // threads the decode may take
    char format[8];       // the decoder's name, NUL-terminated
    // The size the picture is shown at, as ShownSize has it (its Mode and size): a smaller one
    // lets the decoder reduce it.
    std::int32_t shownMode;
    std::int32_t shownWidth, shownHeight;
};

struct Reply {
    enum Status : std::int32_t { Decoded = 0, Failed = 1, NotDecoded = 2 };
    // How the pixels' colours are stored: as QImage has the format, or as inks (four bytes a
    // pixel, cyan, magenta, yellow and black, 0 for none) in a 32-bit format.
    enum Colours : std::int32_t { AsFormat = 0, Inks = 1 };
    std::int32_t status;
    // Decoded: the picture's layout at the start of the memory file, as QImage has it, and its
    // natural size, larger where it was reduced.
    std::int32_t width, height, bytesPerLine, format, colorCount;
    std::int32_t naturalWidth, naturalHeight;
    std::int32_t colours;
    // The ICC profile the pixels are in, where the file has one: its place in the memory file,
    // after the pixels. A frame list (StartFrames): frameCount delays in milliseconds, 32 bits
    // each, at the start of the memory file, and how often the animation repeats (-1: for ever).
    std::int64_t profileOffset, profileBytes;
    std::int32_t frameCount, repeats;
    std::uint32_t colors[256];
    // Failed: the decoder's own words, UTF-8, NUL-terminated.
    char message[2048];
};

} // namespace wire
