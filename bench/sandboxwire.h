#pragma once
// What sandboxbench and its decoder process exchange. The decoder writes into a slot of a
// memory file the bench holds: a header page, then the pixels from the next page on, so the
// bench maps the pixels without copying them.
#include <cstddef>
#include <cstdint>

namespace sandboxwire {

constexpr std::uint32_t magic = 0x31425356; // "VSB1"
constexpr std::size_t headerBytes = 4096;
constexpr long long maxPixels = 250'000'000;
// A slot takes the largest picture the loader accepts, at 4 bytes a pixel; the memory file is
// sparse, so only what is written takes memory. Whole pages, as slots are mapped one by one.
constexpr std::uint64_t slotBytes = (headerBytes + std::uint64_t(maxPixels) * 4 + 4095) / 4096 * 4096;

struct Header {
    std::uint32_t magic;
    std::int32_t status; // 0: decoded; otherwise message says why not
    std::int32_t width, height, bytesPerLine, format; // format: a QImage::Format
    std::int32_t naturalWidth, naturalHeight;
    std::int32_t colorCount;
    std::int32_t direct; // 1: the decoder wrote straight into the slot, no copy
    // CLOCK_MONOTONIC, shared by both processes
    std::int64_t startedNs, pluginNs, confinedNs, decodedNs, writtenNs;
    std::uint32_t colors[256];
    char message[512];
};
static_assert(sizeof(Header) <= headerBytes);

// A request to the warm decoder, one datagram; the file's path (its bytes) follows.
struct Request {
    std::uint64_t offset; // of the slot, a multiple of the page size
    std::uint64_t capacity;
    std::int32_t boxWidth, boxHeight; // the view a JPEG is reduced for; 0 x 0: natural size
    std::int32_t keep; // 1: the slot is used again and again, so stays mapped
    char format[8];
};

struct Reply {
    std::int32_t status;
};

} // namespace sandboxwire
