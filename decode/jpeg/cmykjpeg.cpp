/*
 * Decodes a CMYK or YCCK JPEG with libjpeg into a 32-bit picture holding the four inks. readInks
 * takes size and orientation from Qt's reader, picks a reduction, checks the file's headers
 * against the limits and passes an InksDecode to decodeInks. A refusal by the bounds comes back in
 * that job and is thrown as PictureError; any other failure of decodeInks gives an empty picture.
 */
#include "decode/jpeg/cmykjpeg.h"
#include "decode/common/upright.h"
#include "decode/jpeg/jpegbounds.h"
#include "decode/jpeg/jpegfailure.h"
#include "decode/jpeg/jpegscale.h"
#include "picture/picturekinds.h"
#include "platform/errors.h"

#include <QImageReader>
#include <QIODevice>

#include <csetjmp>

namespace CmykJpeg {

namespace {

// Kept by readInks, outside the frame that setjmp guards, so the picture and the refusal outlive a
// long jump.
struct InksDecode {
    const uchar *data = nullptr;
    unsigned long size = 0;
    int denominator = 1;
    qint64 maxPictureBytes = 0;
    QImage *out = nullptr;
    JpegRefusal refusal = JpegRefusal::None;
};

// Plain data only in this frame: libjpeg leaves it by a long jump on any damage.
bool decodeInks(InksDecode &job)
{
    jpeg_decompress_struct info;
    JpegFailure failure;
    handleJpegFailures(info, failure);
    if (setjmp(failure.jump)) {
        job.refusal = failure.refusal;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    JpegBounds::bound(info, failure, job.maxPictureBytes);
    jpeg_mem_src(&info, job.data, job.size);
    jpeg_read_header(&info, TRUE);
    // The refusal stays None here, so the caller returns a null picture and does not throw.
    if (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_CMYK;
    info.scale_num = 1;
    info.scale_denom = unsigned(job.denominator);
    jpeg_calc_output_dimensions(&info);
    // Weighed before the picture is allocated: 4000 by 3000 pixels at four bytes need 48,000,000
    // bytes.
    if (qint64(info.output_width) * info.output_height * 4 > job.maxPictureBytes) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    *job.out = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    // Four components fill exactly the four bytes of an RGB32 pixel; another count would not match
    // the row's length.
    if (info.output_components != 4 || job.out->isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Adobe's programs store CMYK with 0 as full ink.
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = job.out->scanLine(int(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
        // A stored 255, no ink, becomes 0, and a stored 0 becomes 255.
        if (inverted) {
            for (JDIMENSION x = 0; x < info.output_width * 4; ++x)
                row[x] = JSAMPLE(255 - row[x]);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

LoadedPicture readInks(QIODevice &file, const ShownSize &shown, const PictureLoadLimits &limits)
{
    if (!file.seek(0))
        return {};
    QImageReader reader(&file, Decoder::jpeg);
    reader.setAutoDetectImageFormat(false);
    const QImageIOHandler::Transformations how = reader.transformation();
    const QSize stored = reader.size();
    // Reading the header moved the device, so it goes back to the start for readAll.
    if (!stored.isValid() || qint64(stored.width()) * stored.height() > limits.maxPixels || !file.seek(0))
        return {};
    LoadedPicture picture;
    picture.natural = uprightSize(stored, how);
    const QByteArray bytes = file.readAll();
    // Reduced by halves, as Qt's reader reduces a JPEG; held to the bounds every JPEG is held to,
    // before and while it is decoded.
    const int eighths = JpegScale::eighthsFor(picture.natural, shown.of(picture.natural), JpegScale::Steps::Halves);
    const QSize decoded = JpegScale::reducedSize(stored, eighths);
    JpegBounds::refuseOutOfBounds(JpegBounds::walk(bytes), JpegBounds::pictureBytes(decoded, 4), limits);
    InksDecode job;
    job.data = reinterpret_cast<const uchar *>(bytes.constData());
    job.size = (unsigned long)bytes.size();
    // With eighths at 4 the denominator is 2: half the width and half the height.
    job.denominator = 8 / eighths;
    job.maxPictureBytes = limits.allocationLimitBytes();
    job.out = &picture.image;
    if (!decodeInks(job) || picture.image.isNull()) {
        if (job.refusal != JpegRefusal::None)
            throw PictureError(JpegBounds::refusalMessage(job.refusal, job.maxPictureBytes));
        return {};
    }
    // Turned only now, since libjpeg writes its rows in stored order; natural was already given
    // upright.
    picture.image = upright(std::move(picture.image), how);
    return picture;
}

} // namespace CmykJpeg
