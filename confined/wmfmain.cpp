// vismora-metafile-wmf FILE: renders a WMF file for the picture loader (reply format in
// metafilecommon.h), drawn at the picture's natural size.
#include "confined/confinement.h"
#include "decode/metafile/metafilecommon.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <cmath>
#include <string>
#include <vector>

using namespace metafile;

namespace {

constexpr std::uint32_t placeableKey = 0x9AC6CDD7;
// The standard header starts right behind these bytes, so a placeable file needs at least 22 + 18
// = 40 bytes to pass isStandardHeader.
constexpr std::size_t placeableBytes = 22;
constexpr std::size_t standardHeaderBytes = 18;

bool isStandardHeader(const std::vector<unsigned char> &data, std::size_t at)
{
    // The length is tested against the end of the whole header, so both reads below stay inside
    // data, even for an empty file.
    if (data.size() < at + standardHeaderBytes)
        return false;
    const std::uint16_t type = readU16(&data[at]);
    const std::uint16_t headerWords = readU16(&data[at + 2]);
    return (type == 1 || type == 2) && headerWords == 9;
}

// A placeable header states the picture's bounds and how many of its units make an inch;
// without one the size is left to the library's scan of the records.
CanvasSize placeableSize(const std::vector<unsigned char> &data)
{
    const double inch = readU16(&data[14]);
    // A zero here would be a divisor below. The empty size makes main ask wmf_display_size
    // instead.
    if (inch <= 0)
        return {};
    // The absolute value accepts bounds stored right to left or bottom to top. With edges 0 and
    // 2880 and 1440 units to the inch, the width is 2 inches, so 2 * screenDpi pixels.
    const double width = std::abs(double(readI16(&data[10])) - readI16(&data[6]));
    const double height = std::abs(double(readI16(&data[12])) - readI16(&data[8]));
    checkClaimedSize("WMF", width * screenDpi / inch, height * screenDpi / inch);
    return fitCanvas(width * screenDpi / inch, height * screenDpi / inch);
}

std::string describe(wmf_error_t error)
{
    switch (error) {
    case wmf_E_InsMem:
        return "The WMF file is damaged or too large to draw";
    case wmf_E_BadFile:
        return "The WMF file could not be read";
    case wmf_E_BadFormat:
        return "The WMF file is damaged";
    case wmf_E_EOF:
        return "The WMF file ends too early";
    default:
        return "The WMF file could not be drawn";
    }
}

void check(wmf_error_t error)
{
    if (error != wmf_E_None)
        fail(describe(error));
}

// gd keeps 7 bits of transparency, 127 meaning clear; the loader wants premultiplied ARGB.
std::uint32_t toPremultipliedArgb(int gdPixel)
{
    const std::uint32_t p = std::uint32_t(gdPixel);
    // The 7-bit value is inverted and rounded to 8 bits: 0 gives 255, 127 gives 0, and 64 gives
    // 255 - 129 = 126.
    const std::uint32_t alpha = 255 - (((p >> 24) & 0x7f) * 255 + 63) / 127;
    // Adding 127 rounds to the nearest value: a colour of 200 at alpha 126 becomes (25200 + 127) /
    // 255 = 99. No result exceeds alpha, as premultiplied pixels require.
    const auto scale = [alpha](std::uint32_t c) { return (c * alpha + 127) / 255; };
    return alpha << 24 | scale((p >> 16) & 0xff) << 16 | scale((p >> 8) & 0xff) << 8 | scale(p & 0xff);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: vismora-metafile-wmf VIEWER_PID ADDRESS_SPACE_BYTES FILE (started by the viewer)");
    sandbox::dieWithViewer(argv[1]);
    sandbox::limitMemory(std::strtoull(argv[2], nullptr, 10));
    std::vector<unsigned char> data;
    std::string error;
    if (!readFile(argv[3], data, error))
        fail(error);

    // Creating the library's state reads its font map; nothing of the file is looked at before
    // the helper is confined.
    wmfAPI_Options options{};
    options.function = wmf_gd_function;
    wmfAPI *api = nullptr;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    check(wmf_api_create(&api, flags, &options));
    wmf_gd_t *device = WMF_GD_GetData(api);
    device->type = wmf_gd_image;
    sandbox::limitCpu(sandbox::cpuSecondsPerPicture, sandbox::cpuSecondsPerPicture);
    sandbox::confine(sandbox::Rules::Metafile);

    // The size is tested first, so readU32 and the later reads in placeableSize have their bytes.
    const bool placeable = data.size() >= placeableBytes && readU32(&data[0]) == placeableKey;
    if (!isStandardHeader(data, placeable ? placeableBytes : 0))
        fail("Not a WMF file: the WMF header is missing");

    check(wmf_mem_open(api, data.data(), long(data.size())));
    wmfD_Rect bbox{};
    check(wmf_scan(api, 0, &bbox));

    CanvasSize size = placeable ? placeableSize(data) : CanvasSize{};
    // Reached without a placeable header, and also with one that yields no width, such as one
    // whose units per inch are zero.
    if (size.width == 0) {
        unsigned int width = 0, height = 0;
        check(wmf_display_size(api, &width, &height, screenDpi, screenDpi));
        checkClaimedSize("WMF", width, height);
        size = fitCanvas(width, height);
    }
    if (size.width == 0)
        fail("The WMF file gives no picture size");

    // The canvas must be set before wmf_play, which draws into an image of this size; the
    // conversion loop below counts on exactly width * height pixels.
    device->bbox = bbox;
    device->width = unsigned(size.width);
    device->height = unsigned(size.height);
    check(wmf_play(api, 0, &bbox));
    // The pixels belong to the device's image, so they are converted and written out before the
    // library's state is destroyed.
    const int *pixels = device->gd_image ? wmf_gd_image_pixels(device->gd_image) : nullptr;
    if (!pixels)
        fail("The WMF file could not be drawn");

    std::vector<std::uint32_t> argb(std::size_t(size.width) * std::size_t(size.height));
    for (std::size_t i = 0; i < argb.size(); ++i)
        argb[i] = toPremultipliedArgb(pixels[i]);
    // Rows are packed without padding, hence a stride of four bytes times the width.
    writePicture(size, reinterpret_cast<const unsigned char *>(argb.data()), std::size_t(size.width) * 4);
    wmf_mem_close(api);
    wmf_api_destroy(api);
    return 0;
}
