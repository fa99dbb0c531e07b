// vismora-metafile-emf FILE: renders an EMF file for the picture loader (reply format in
// metafilecommon.h). The EMF is converted to SVG, which is then drawn at the picture's natural
// size on white, as the metafile would appear on paper.
#include "confined/confinement.h"
#include "decode/metafile/metafilecommon.h"

#include <emf2svg.h>
#include <librsvg/rsvg.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace metafile;

namespace {

constexpr std::uint32_t emrHeader = 1;
constexpr std::uint32_t emfSignature = 0x464D4520; // " EMF"
constexpr std::size_t minHeaderBytes = 88;

// The frame is in hundredths of a millimetre and says how large the picture is meant to be;
// the bounds, in the recording device's pixels, serve when a writer left the frame empty.
CanvasSize naturalSize(const std::vector<unsigned char> &data)
{
    if (data.size() < minHeaderBytes || readU32(&data[0]) != emrHeader || readU32(&data[40]) != emfSignature)
        fail("Not an EMF file: the EMF header is missing");
    const double frameWidth = double(readI32(&data[32])) - readI32(&data[24]);
    const double frameHeight = double(readI32(&data[36])) - readI32(&data[28]);
    checkClaimedSize("EMF", frameWidth * screenDpi / 2540.0, frameHeight * screenDpi / 2540.0);
    CanvasSize size = fitCanvas(frameWidth * screenDpi / 2540.0, frameHeight * screenDpi / 2540.0);
    if (size.width > 0)
        return size;
    const double boundsWidth = double(readI32(&data[16])) - readI32(&data[8]) + 1;
    const double boundsHeight = double(readI32(&data[20])) - readI32(&data[12]) + 1;
    checkClaimedSize("EMF", boundsWidth, boundsHeight);
    size = fitCanvas(boundsWidth, boundsHeight);
    if (size.width > 0)
        return size;
    fail("The EMF file gives no picture size");
}

std::string toSvg(std::vector<unsigned char> &data, const CanvasSize &size)
{
    generatorOptions options{};
    options.nameSpace = const_cast<char *>(""); // with a prefix the library leaves closing tags unprefixed
    options.verbose = false;
    // Dual files carry complete plain EMF records; the library's EMF+ support is partial.
    options.emfplus = false;
    options.svgDelimiter = true;
    options.imgWidth = size.width;
    options.imgHeight = size.height;
    char *svg = nullptr;
    std::size_t svgLength = 0;
    const int ok = emf2svg(reinterpret_cast<char *>(data.data()), data.size(), &svg, &svgLength, &options);
    if (!ok || !svg || svgLength == 0) {
        std::free(svg);
        fail("The EMF file could not be converted: its records are damaged or not supported");
    }
    std::string result(svg, svgLength);
    std::free(svg);
    return result;
}

// Text, drawn by the converter or the renderer, loads the font configuration, and fontconfig
// then writes its cache if the cache is missing or stale, which the confined helper may not. So
// the configuration is loaded once beforehand, while writing is still allowed, and let go
// again: the converter ends its font look-ups with FcFini, which fails if anyone still holds
// the configuration.
void refreshFontCache()
{
    if (FcInit())
        FcFini();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: vismora-metafile-emf VIEWER_PID ADDRESS_SPACE_BYTES FILE (started by the viewer)");
    sandbox::dieWithViewer(argv[1]);
    sandbox::limitMemory(std::strtoull(argv[2], nullptr, 10));
    std::vector<unsigned char> data;
    std::string error;
    if (!readFile(argv[3], data, error))
        fail(error);
    refreshFontCache();
    sandbox::limitCpu(sandbox::cpuSecondsPerPicture, sandbox::cpuSecondsPerPicture);
    sandbox::confine(sandbox::Rules::Metafile);
    const CanvasSize size = naturalSize(data);
    const std::string svg = toSvg(data, size);

    GError *gerror = nullptr;
    RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(svg.data()), svg.size(), &gerror);
    if (!handle) {
        const std::string reason = gerror ? gerror->message : "unknown reason";
        fail("The EMF file could not be drawn: " + reason);
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        fail("Not enough memory to draw the EMF file");
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const RsvgRectangle viewport{0, 0, double(size.width), double(size.height)};
    if (!rsvg_handle_render_document(handle, cr, &viewport, &gerror)) {
        const std::string reason = gerror ? gerror->message : "unknown reason";
        fail("The EMF file could not be drawn: " + reason);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    writePicture(size, cairo_image_surface_get_data(surface), std::size_t(cairo_image_surface_get_stride(surface)));
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return 0;
}
