/*
 * Gives the metafile helpers their input, canvas limits and output. A file is read whole into
 * memory, a claimed size is either refused or fitted to a canvas, and the finished pixels go to
 * standard output behind a small header. A failure in checkClaimedSize or fail ends the process at
 * once, while readFile leaves its error to the caller.
 */
#include "decode/metafile/metafilecommon.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace metafile {

namespace {
constexpr long maxFileBytes = 256L * 1024 * 1024;

void writeAll(const void *data, std::size_t length)
{
    const char *p = static_cast<const char *>(data);
    // A pipe may take only part of the data, so the loop goes on from where the last write
    // stopped; a signal's interruption is no failure.
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(3); // the loader went away; nobody is left to tell
        p += n;
        length -= std::size_t(n);
    }
}
} // namespace

CanvasSize fitCanvas(double width, double height)
{
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return {};
    double scale = 1.0;
    scale = std::min(scale, maxSide / width);
    scale = std::min(scale, maxSide / height);
    // Area goes with the square of the scale, hence the root: 10000 x 10000 gets about 0.5657 and
    // becomes 5656 x 5656.
    scale = std::min(scale, std::sqrt(double(maxPixels) / (width * height)));
    // A scaled-down size is rounded down: rounding both sides to nearest can overshoot the limit.
    const auto side = [scale](double natural) {
        // The floor can reach 0 on a thin frame: 100000 x 2 scales by 0.1, and its height of 0.2
        // is raised to 1.
        return std::max(1, int(scale < 1.0 ? std::floor(natural * scale) : std::lround(natural)));
    };
    CanvasSize size;
    size.width = side(width);
    size.height = side(height);
    size.width = std::min(size.width, maxSide);
    size.height = std::min(size.height, maxSide);
    return size;
}

void checkClaimedSize(const char *kind, double width, double height)
{
    // A NaN fails both comparisons and so is refused too.
    if (std::fabs(width) <= maxClaimedSide && std::fabs(height) <= maxClaimedSide)
        return;
    char message[160];
    std::snprintf(message, sizeof message, "The %s file claims an impossible size of %.0f x %.0f pixels", kind,
                  std::fabs(width), std::fabs(height));
    fail(message);
}

bool readFile(const char *path, std::vector<unsigned char> &data, std::string &error)
{
    FILE *file = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!file) {
        error = std::string("Cannot open the file: ") + std::strerror(errno);
        return false;
    }
    data.clear();
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Checked before the block is added, so data never grows past the limit; exactly 256 MB
        // still passes.
        if (long(data.size() + n) > maxFileBytes) {
            std::fclose(file);
            error = "The metafile is larger than 256 MB";
            return false;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    // fread gives 0 at the end and on an error alike; ferror tells them apart and must be asked
    // before fclose.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        error = "Cannot read the file";
        return false;
    }
    return true;
}

void fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

void writePicture(const CanvasSize &size, const unsigned char *pixels, std::size_t bytesPerLine)
{
    unsigned char header[12] = {'V', 'M', 'F', '1'};
    const std::uint32_t w = std::uint32_t(size.width), h = std::uint32_t(size.height);
    std::memcpy(header + 4, &w, 4);
    std::memcpy(header + 8, &h, 4);
    writeAll(header, sizeof header);
    // Row by row, because bytesPerLine may be more than width * 4 and the padding must not reach
    // the loader.
    for (int y = 0; y < size.height; ++y)
        writeAll(pixels + std::size_t(y) * bytesPerLine, std::size_t(size.width) * 4);
}

} // namespace metafile
