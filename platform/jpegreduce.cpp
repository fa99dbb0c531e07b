/*
 * Decodes a JPEG at a scale of one to eight eighths, so that a large picture shown small never
 * needs its full pixels in memory. read() sets up a block-wise source and a Job and passes them to
 * decodeRows(), which checks the header, gets an image from the canvas and lets libjpeg write the
 * rows straight into it; read() then turns the picture upright and attaches its colour profile.
 * Damaged, cut short, oversized or unsupported input gives a null image. eighthsFor() picks the
 * scale beforehand.
 */
#include "platform/jpegreduce.h"
#include "platform/jpegfailure.h"

#include <QColorSpace>
#include <QIODevice>
#include <QTransform>

#include <cstdlib>

namespace {

// Reads the file a block at a time, as Qt's reader does: the whole file is never held.
struct Source {
    // Must stay the first member: the callbacks cast info->src, which points here, back to the
    // whole Source.
    jpeg_source_mgr manager;
    QIODevice *file = nullptr;
    bool ended = false; // the data ran out before libjpeg was done with it
    JOCTET buffer[64 * 1024];
};

// Nothing to prepare: read() starts with zero bytes in the buffer, so libjpeg calls fillInput()
// for its first byte.
void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    qint64 got = source->file->read(reinterpret_cast<char *>(source->buffer), qint64(sizeof source->buffer));
    if (got <= 0) {
        // An end of picture lets libjpeg finish; the picture is declined all the same.
        source->ended = true;
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    // Uses up whole blocks, then steps into the last one. Skipping 100000 bytes with 1000 left
    // takes 1000, then a full block of 65536, and moves 33464 bytes into the next.
    auto *source = reinterpret_cast<Source *>(info->src);
    while (count > long(source->manager.bytes_in_buffer)) {
        count -= long(source->manager.bytes_in_buffer);
        fillInput(info);
        // The end marker put in by fillInput() has to stay unread, or libjpeg would not see the
        // picture end.
        if (source->ended)
            return;
    }
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= size_t(count);
}

// The picture and the profile are reached through pointers into read()'s frame, so the long jump
// inside decodeRows() cannot skip their destructors.
struct Job {
    Source *source = nullptr;
    int eighths = 8;
    qint64 maxPictureBytes = 0;
    const Canvas *canvas = nullptr;
    QImage *out = nullptr;
    QByteArray *icc = nullptr;
};

// Plain data only in this frame: libjpeg leaves it by a long jump on any damage.
bool decodeRows(const Job &job)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    handleJpegFailures(info, failure);
    // Reached a second time, with a nonzero value, when libjpeg fails. It stands before
    // jpeg_create_decompress() because that call can fail as well.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.src = &job.source->manager;
    // Has to come before the header is read: libjpeg drops APP2 segments it was not told to keep,
    // and jpeg_read_icc_profile() would find nothing.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
    const bool colour = (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB)
                        && info.num_components == 3;
    // CMYK and YCCK pictures are declined here, as are those whose header already raised a
    // warning.
    if ((!grey && !colour) || failure.warnings > 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    info.scale_num = unsigned(job.eighths);
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    const int bytesPerPixel = grey ? 1 : 4;
    // Checked before any memory is taken, and on the reduced size: 8000 x 6000 in colour at two
    // eighths counts as 2000 x 1500 x 4 = 12000000 bytes.
    if (info.output_width == 0 || info.output_height == 0 || info.output_width > 0x7fffffff
        || info.output_height > 0x7fffffff
        || qint64(info.output_width) * info.output_height * bytesPerPixel > job.maxPictureBytes) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    JOCTET *profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(&info, &profile, &profileLength)) {
        *job.icc = QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));
        // libjpeg allocates the profile with malloc and leaves it to the caller to free.
        std::free(profile);
    }
    const QSize size(int(info.output_width), int(info.output_height));
    const QImage::Format format = grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    *job.out = *job.canvas ? (*job.canvas)(size, format) : QImage(size, format);
    // The canvas may hand back another image than asked for; rows written into a smaller one would
    // run past its end.
    if (job.out->isNull() || job.out->size() != size || job.out->format() != format) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = job.out->scanLine(int(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    // jpeg_finish_decompress() raises an error when rows are still unread, so an incomplete
    // picture is only destroyed.
    const bool complete = info.output_scanline == info.output_height;
    if (complete)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return complete && failure.warnings == 0 && !job.source->ended;
}

} // namespace

namespace JpegReduce {

QImage upright(QImage image, QImageIOHandler::Transformations how)
{
    // Mirroring comes before the rotation, as Qt defines the combined values: a turn by 270
    // degrees is mirror and flip (180) followed by 90.
    if (how & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        image = image.mirrored(how & QImageIOHandler::TransformationMirror, how & QImageIOHandler::TransformationFlip);
    if (how & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

QSize reducedSize(QSize natural, int eighths)
{
    // libjpeg rounds up.
    return QSize(int((qint64(natural.width()) * eighths + 7) / 8), int((qint64(natural.height()) * eighths + 7) / 8));
}

int eighthsFor(QSize natural, QSize shown)
{
    // Without two usable sizes there is nothing to compare, so the full scale is kept.
    if (!natural.isValid() || !shown.isValid())
        return 8;
    // Takes the smallest scale that still covers the shown size both ways: for 4000 x 3000 shown
    // at 900 x 600, one eighth gives 500 x 375, too small, and two give 1000 x 750. Both sizes
    // must have the same orientation.
    for (int n = 1; n < 8; ++n) {
        const QSize reduced = reducedSize(natural, n);
        if (reduced.width() >= shown.width() && reduced.height() >= shown.height())
            return n;
    }
    return 8;
}

QImage read(QIODevice &file, int eighths, QImageIOHandler::Transformations how, qint64 maxPictureBytes,
            const Canvas &canvas)
{
    // The four bytes of a pixel are written in the order RGB32 keeps them in memory here only.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian || eighths < 1 || eighths > 8 || !file.seek(0))
        return {};
    Source source;
    source.file = &file;
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillInput;
    source.manager.skip_input_data = skipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    QImage out;
    QByteArray icc;
    Job job;
    job.source = &source;
    job.eighths = eighths;
    job.maxPictureBytes = maxPictureBytes;
    job.canvas = &canvas;
    job.out = &out;
    job.icc = &icc;
    if (!decodeRows(job) || out.isNull())
        return {};
    if (how != QImageIOHandler::TransformationNone)
        out = upright(std::move(out), how);
    // A profile that Qt cannot use costs only the colour space, not the picture.
    if (!icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid())
            out.setColorSpace(space);
    }
    return out;
}

} // namespace JpegReduce
