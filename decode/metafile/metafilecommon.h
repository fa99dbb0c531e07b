#pragma once
// Shared by the metafile helper processes: the size rules and the reply to the loader.
//
// Reply on standard output, after exit status 0: the four bytes "VMF1", width and height as
// 32-bit unsigned integers in native byte order, then height rows of width premultiplied
// 32-bit ARGB pixels (QImage::Format_ARGB32_Premultiplied). On failure the helper writes one
// line of English to standard error and exits with status 2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace metafile {

// A frame may claim any size; the canvas never exceeds these.
constexpr int maxSide = 10000;
constexpr long long maxPixels = 32'000'000;
// A frame claiming more than this (26 m at screen resolution) is taken for damage, not scaled.
constexpr double maxClaimedSide = 100'000;
constexpr double screenDpi = 96.0;

struct CanvasSize {
    int width = 0;
    int height = 0;
};

// Rounds a natural size in pixels to a canvas, scaled down (keeping its shape) into the limits.
// Returns an empty size for a width or height that is not a positive finite number.
CanvasSize fitCanvas(double width, double height);

// Fails with a message naming the claimed size when it is beyond any real picture.
void checkClaimedSize(const char *kind, double width, double height);

// Reads the whole file ("-": standard input), up to a sane size for a metafile; sets error and
// returns false otherwise.
bool readFile(const char *path, std::vector<unsigned char> &data, std::string &error);

[[noreturn]] void fail(const std::string &message);

void writePicture(const CanvasSize &size, const unsigned char *pixels, std::size_t bytesPerLine);

inline std::uint32_t readU32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::int32_t readI32(const unsigned char *p) { return std::int32_t(readU32(p)); }
inline std::uint16_t readU16(const unsigned char *p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::int16_t readI16(const unsigned char *p) { return std::int16_t(readU16(p)); }

} // namespace metafile
