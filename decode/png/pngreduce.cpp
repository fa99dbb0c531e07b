#include "decode/png/pngreduce.h"
#include "decode/common/boxreduction.h"
#include "decode/common/decodermessages.h"
#include "decode/png/pngrows.h"

#include <QBuffer>
#include <QColorSpace>
#include <QIODevice>
#include <QPointF>
#include <QSysInfo>
#include <QtEndian>

#include <png.h>
#include <zlib.h>

#include <optional>
#include <vector>

namespace {

constexpr bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

// What libpng's callbacks share with the reading. Plain data: libpng leaves its calls by a long
// jump on an error.
struct Source {
    QIODevice *file = nullptr;
    bool complained = false; // a warning or an error, which Qt's reader would have heard too
};

void readBytes(png_structp png, png_bytep data, size_t length)
{
    auto *source = static_cast<Source *>(png_get_io_ptr(png));
    while (length > 0) {
        const qint64 got = source->file->read(reinterpret_cast<char *>(data), qint64(length));
        if (got <= 0)
            break;
        data += got;
        length -= size_t(got);
    }
    if (length > 0)
        png_error(png, "Read Error");
}

void onError(png_structp png, png_const_charp)
{
    static_cast<Source *>(png_get_error_ptr(png))->complained = true;
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp)
{
    static_cast<Source *>(png_get_error_ptr(png))->complained = true;
}

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    explicit Reader(Source &source)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
        if (!png)
            return;
        info = png_create_info_struct(png);
        end = png_create_info_struct(png);
        png_set_read_fn(png, &source, readBytes);
        // As Qt's reader: old files whose deflate streams reach too far back still read.
        png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    }
    ~Reader() { png_destroy_read_struct(&png, &info, &end); }
    bool isValid() const { return png && info && end; }
};

// The functions that call libpng hold plain data only: an error leaves them by a long jump.

bool readHeader(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

// Every row as 8-bit premultiplied or opaque ARGB words, whatever the file stores.
bool setUpRows(png_structp png, png_infop info, bool alpha)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_expand(png); // palettes, grey below 8 bits and tRNS
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if (littleEndian)
        png_set_bgr(png);
    else
        png_set_swap_alpha(png);
    if (!alpha)
        png_set_filler(png, 0xff, littleEndian ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    png_read_update_info(png, info);
    return true;
}

bool readRows(png_structp png, png_infop end, png_bytep row, int width, bool alpha, BoxReduction *reduction)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    auto *pixels = reinterpret_cast<QRgb *>(row);
    while (!reduction->isComplete()) {
        png_read_row(png, row, nullptr);
        if (alpha) {
            for (int x = 0; x < width; ++x)
                pixels[x] = qPremultiply(pixels[x]);
        }
        reduction->addRow(pixels);
    }
    // The chunks after the pixels are read as Qt's reader reads them, and may complain as well.
    png_read_end(png, end);
    return true;
}

bool validChromaticity(double x, double y)
{
    return x >= 0 && x <= 1 && y > 0 && y <= 1 && x + y <= 1;
}

// The colour space Qt's PNG reader gives the file: its ICC profile where Qt can use it, else
// sRGB where an sRGB chunk says so, else the gamma of gAMA with the primaries of cHRM (sRGB's
// when there are none or they make no sense).
QColorSpace colourSpaceOf(png_structp png, png_infop info)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile) {
        QColorSpace space;
        {
            // Qt's reader has said what it thinks of the profile while it read the header.
            const DecoderMessages unheard;
            space = QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char *>(profile), qsizetype(length)));
        }
        if (space.isValid()) {
            if (space.description().isEmpty())
                space.setDescription(QString::fromLatin1(name));
            return space;
        }
    }
    int intent = -1;
    if (png_get_sRGB(png, info, &intent) && intent >= 0 && intent <= 3)
        return QColorSpace(QColorSpace::SRgb);
    double fileGamma = 0;
    if (!png_get_gAMA(png, info, &fileGamma) || !(float(fileGamma) > 0.0f))
        return {};
    double white[2] = {}, red[2] = {}, green[2] = {}, blue[2] = {};
    if (png_get_valid(png, info, PNG_INFO_cHRM))
        png_get_cHRM(png, info, &white[0], &white[1], &red[0], &red[1], &green[0], &green[1], &blue[0], &blue[1]);
    // The chunk holds the gamma the pixels were encoded with; the colour space wants its inverse.
    const float gamma = 1.0f / float(fileGamma);
    for (const double *point : {white, red, green, blue})
        if (!validChromaticity(point[0], point[1]))
            return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, gamma);
    return QColorSpace(QPointF(white[0], white[1]), QPointF(red[0], red[1]), QPointF(green[0], green[1]),
                       QPointF(blue[0], blue[1]), QColorSpace::TransferFunction::Gamma, gamma);
}

// More than a PNG plausibly holds around its pixels: read no further for the chunks there.
constexpr qint64 mostAroundPixels = 16 << 20;

// The chunks after the pixels, up to and with IEND (or as far as the file goes); empty when
// they are more than mostAroundPixels.
QByteArray chunksAfterPixels(QIODevice &file)
{
    QByteArray tail;
    for (;;) {
        const QByteArray header = file.read(8);
        tail += header;
        if (header.size() < 8)
            return tail;
        const qint64 length = qFromBigEndian<quint32>(header.constData());
        if (tail.size() + length > mostAroundPixels)
            return {};
        tail += file.read(length + 4);
        if (header.mid(4) == "IEND")
            return tail;
    }
}

// Whether libpng reads the chunks after the pixels without a word. They are read behind the
// file's own chunks before the pixels (which start at pixelsAt), its header made to claim a
// single pixel and those pixels made anew, so that libpng judges them as it would in the file.
bool chunksAfterPixelsReadQuietly(QIODevice &file, qint64 pixelsAt, int channels, bool alpha)
{
    const QByteArray tail = chunksAfterPixels(file);
    // Most files end so, and libpng has nothing to say of it.
    if (tail == pngChunk("IEND", {}))
        return true;
    if (tail.isEmpty() || pixelsAt > mostAroundPixels || !file.seek(0))
        return false;
    const QByteArray before = file.read(pixelsAt);
    // The signature, then IHDR: length, type, width, height and the rest, checksum.
    constexpr int headerEnd = 8 + 4 + 4 + 13 + 4;
    if (before.size() != pixelsAt || pixelsAt < headerEnd || before.mid(12, 4) != "IHDR")
        return false;
    QByteArray header = before.mid(16, 13);
    qToBigEndian<quint32>(1, header.data());
    qToBigEndian<quint32>(1, header.data() + 4);
    const QByteArray pixel = qCompress(QByteArray(1 + channels, '\0')).mid(4); // without qCompress's length
    QByteArray stand = before.left(8) + pngChunk("IHDR", header) + before.mid(headerEnd) + pngChunk("IDAT", pixel) + tail;

    QBuffer buffer(&stand);
    buffer.open(QIODevice::ReadOnly);
    Source source;
    source.file = &buffer;
    const Reader reader(source);
    BoxReduction onePixel(QSize(1, 1), 1, alpha);
    png_byte row[8] = {};
    return reader.isValid() && readHeader(reader.png, reader.info) && setUpRows(reader.png, reader.info, alpha)
           && readRows(reader.png, reader.end, row, 1, alpha, &onePixel) && !source.complained;
}

// What the header says of the pixels.
struct Layout {
    QSize natural;
    int depth = 0;
    int colourType = 0;
    bool transparentColour = false; // a tRNS chunk

    bool alpha() const { return (colourType & PNG_COLOR_MASK_ALPHA) || transparentColour; }
    // 8 bits a channel, no palette and no tRNS: what the two threads read.
    bool plain() const { return depth == 8 && !transparentColour && !(colourType & PNG_COLOR_MASK_PALETTE); }
};

// The header's layout, where the picture is one read here: not interlaced, and no larger than
// Qt's reader may allocate in maxPictureBytes.
std::optional<Layout> readLayout(const Reader &reader, qint64 maxPictureBytes)
{
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    Layout layout;
    if (!png_get_IHDR(reader.png, reader.info, &width, &height, &layout.depth, &layout.colourType, &interlace,
                      nullptr, nullptr))
        return std::nullopt;
    layout.natural = QSize(int(qMin<png_uint_32>(width, 0x7fffffff)), int(qMin<png_uint_32>(height, 0x7fffffff)));
    // Qt's reader gives 16-bit channels 8 bytes a pixel, any other kind at most 4, and refuses a
    // picture larger than it may allocate.
    const int bytesPerPixel = layout.depth == 16 ? 8 : 4;
    if (interlace != PNG_INTERLACE_NONE || layout.natural.isEmpty()
        || qint64(layout.natural.width()) * layout.natural.height() > maxPictureBytes / bytesPerPixel)
        return std::nullopt;
    layout.transparentColour = png_get_valid(reader.png, reader.info, PNG_INFO_tRNS);
    return layout;
}

} // namespace

QByteArray pngChunk(const char *type, const QByteArray &body)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), chunk.data());
    const QByteArray typed = QByteArray(type) + body;
    QByteArray checksum(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))),
                          checksum.data());
    return chunk + typed + checksum;
}

QImage readPngReduced(QIODevice &file, int factor, qint64 maxPictureBytes, const PixelAllocator &allocate)
{
    if (!file.seek(0))
        return {};
    Source source;
    source.file = &file;
    const Reader reader(source);
    if (!reader.isValid() || !readHeader(reader.png, reader.info) || source.complained)
        return {};
    const std::optional<Layout> layout = readLayout(reader, maxPictureBytes);
    if (!layout)
        return {};
    const QSize natural = layout->natural;
    const bool alpha = layout->alpha();
    const QColorSpace space = colourSpaceOf(reader.png, reader.info);
    const QSize reducedSize = BoxReduction::reducedSize(natural, factor);
    const auto reductionInto = [&] {
        return allocate ? allocate(reducedSize, BoxReduction::formatFor(alpha)) : QImage();
    };
    auto finished = [&](const BoxReduction &reduction) {
        QImage reduced = reduction.result();
        if (space.isValid())
            reduced.setColorSpace(space);
        return reduced;
    };
    if (layout->plain()) {
        // Most big PNGs: read by two threads. Where that declines, libpng reads on from here.
        const qint64 pixelsAt = file.pos();
        const int channels = png_get_channels(reader.png, reader.info);
        BoxReduction reduction(natural, factor, alpha, reductionInto());
        if (!reduction.isValid())
            return {};
        if (readPlainPngRows(file, channels, reduction)) {
            // What libpng says of the chunks after the pixels decides, as everywhere.
            if (!chunksAfterPixelsReadQuietly(file, pixelsAt - 8, channels, alpha))
                return {};
            return finished(reduction);
        }
        if (!file.seek(pixelsAt))
            return {};
    }
    if (!setUpRows(reader.png, reader.info, alpha) || source.complained
        || png_get_rowbytes(reader.png, reader.info) != size_t(natural.width()) * 4)
        return {};

    BoxReduction reduction(natural, factor, alpha, reductionInto());
    if (!reduction.isValid())
        return {};
    std::vector<png_byte> row(size_t(natural.width()) * 4);
    if (!readRows(reader.png, reader.end, row.data(), natural.width(), alpha, &reduction) || source.complained)
        return {};
    return finished(reduction);
}
