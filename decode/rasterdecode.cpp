#include "decode/rasterdecode.h"
#include "decode/boxreduction.h"
#include "decode/decodermessages.h"
#include "platform/errors.h"
#include "decode/fallbackreaders.h"
#include "decode/jpeg/jpegbounds.h"
#include "decode/jpeg/jpegreduce.h"
#include "decode/png/pngreduce.h"
#include "decode/tiff/tiffreduce.h"

#include <QColorSpace>
#include <QImageReader>

#include <cstdio>

namespace {

// Of an icon's entries the largest is shown; between entries of one size the deepest colours.
void jumpToLargestIcon(QImageReader &reader)
{
    const int count = reader.imageCount();
    if (count <= 1)
        return;
    int best = -1;
    qint64 bestArea = -1;
    int bestDepth = -1;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            continue;
        const QSize size = reader.size();
        if (!size.isValid())
            continue;
        const qint64 area = qint64(size.width()) * size.height();
        const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        if (area > bestArea || (area == bestArea && depth > bestDepth)) {
            best = i;
            bestArea = area;
            bestDepth = depth;
        }
    }
    reader.jumpToImage(best >= 0 ? best : 0);
}

// Of libjpeg's own reductions the largest that still leaves at least the shown size.
int jpegReduction(QSize natural, QSize shown)
{
    if (!natural.isValid() || !shown.isValid())
        return 1;
    for (int k : {8, 4, 2}) {
        if (natural.width() / k >= shown.width() && natural.height() / k >= shown.height())
            return k;
    }
    return 1;
}

// The upright natural size of the picture whose stored size the reader claims.
QSize uprightSize(const QImageReader &reader, QSize claimed)
{
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? claimed.transposed() : claimed;
}

// Sets a JPEG reader up for the view and gives the upright natural size of the picture. The
// decoder picks its reduction from the ratio of the stored size to the asked size, so the
// stored size divided by the reduction is asked for.
QSize reduceForView(QImageReader &reader, QSize claimed, const ShownSize &shown)
{
    const QSize natural = uprightSize(reader, claimed);
    if (shown.isNatural() || !claimed.isValid())
        return natural;
    const int k = jpegReduction(natural, shown.of(natural));
    if (k > 1)
        reader.setScaledSize(QSize(claimed.width() / k, claimed.height() / k));
    return natural;
}

void setUpReader(QImageReader &reader, const PictureLoadLimits &limits)
{
    // The extension decides: a PNG named .jpg is refused by the JPEG decoder, not rescued.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(limits.allocationLimitMB);
}

bool tooManyPixels(QSize size, const PictureLoadLimits &limits)
{
    return qint64(size.width()) * size.height() > limits.maxPixels;
}

// Our own readers, for kinds of valid files that Qt's readers refuse; a null picture when they
// cannot read the file either.
QImage readRefused(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits)
{
    FallbackRead read;
    if (format == "bmp")
        read = readMaskedBmp(file, limits.maxPixels);
    else if (format == "tiff")
        read = readTiffWithLibtiff(file, limits.maxPixels, qint64(limits.allocationLimitMB) * 1024 * 1024);
    if (read.tooLarge.isValid())
        throw PictureError(tooLargeMessage(read.tooLarge, limits));
    return read.image;
}

// A PNG or TIFF read by our own reducing readers, which hold no more than the reduced picture;
// null when they decline, and the file is then decoded in full. Whatever they say is not heard:
// the words passed on are those of Qt's reader, which has read the header already.
QImage readReduced(QIODevice &file, const QByteArray &format, int factor, const PictureLoadLimits &limits,
                   const Canvas &canvas)
{
    // Where Qt's reader goes on from, should it read the file after all.
    const qint64 at = file.pos();
    const qint64 maxPictureBytes = qint64(limits.allocationLimitMB) * 1024 * 1024;
    QImage reduced;
    QByteArray tiffProfile;
    {
        const DecoderMessages unheard;
        StderrCapture unprinted;
        reduced = format == "png" ? readPngReduced(file, factor, maxPictureBytes, canvas)
                                  : readTiffReduced(file, factor, maxPictureBytes, &tiffProfile, canvas);
    }
    if (reduced.isNull())
        file.seek(at);
    // Qt's TIFF reader takes the profile with the pixels, and says then what it thinks of it.
    else if (!tiffProfile.isEmpty())
        reduced.setColorSpace(QColorSpace::fromIccProfile(tiffProfile));
    return reduced;
}

// A JPEG read by libjpeg at eighths/8 of its size; null when it declines, and Qt's reader then
// reads the file from where it stood; refused when it passes the bounds. Whatever libjpeg says is
// not heard, as for readReduced.
QImage readJpegReduced(QIODevice &file, int eighths, QImageIOHandler::Transformations how,
                       const PictureLoadLimits &limits, const Canvas &canvas)
{
    const qint64 at = file.pos();
    QImage reduced;
    {
        const DecoderMessages unheard;
        StderrCapture unprinted;
        reduced = JpegReduce::read(file, eighths, how, qint64(limits.allocationLimitMB) * 1024 * 1024, canvas,
                                   limits.decodeThreads);
    }
    if (reduced.isNull())
        file.seek(at);
    return reduced;
}

// A picture that loaded still has its decoder's complaints in the log, when it is for the screen.
void passOn(const DecoderMessages &messages, const QByteArray &printed, DecodeFor purpose)
{
    if (purpose == DecodeFor::Screen)
        messages.passOn();
    if (!printed.isEmpty())
        std::fwrite(printed.constData(), 1, size_t(printed.size()), stderr);
}

// Why the read failed, in the words the decoder chose: what libpng or libtiff printed, else
// what Qt's plugin logged, else the reader's generic text.
QString failureReason(const QByteArray &printed, const DecoderMessages &messages, const QImageReader &reader)
{
    QString reason = decoderReason(printed);
    if (reason.isEmpty())
        reason = messages.reason();
    return reason.isEmpty() ? reader.errorString() : reason;
}

} // namespace

QString tooLargeMessage(QSize size, const PictureLoadLimits &limits)
{
    return QStringLiteral("The picture is too large: %1 x %2 pixels (the limit is %3 megapixels)")
        .arg(size.width())
        .arg(size.height())
        .arg(limits.maxPixels / 1'000'000);
}

LoadedPicture decodeRaster(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown, qint64 maxBytes, DecodeFor purpose, const Canvas &canvas)
{
    // A JPEG is held to what its headers say before any reader starts on it.
    JpegBounds::Layout jpeg;
    if (format == "jpeg") {
        jpeg = JpegBounds::walk(file);
        JpegBounds::refuseOutOfBounds(jpeg, 0, limits);
    }
    QImageReader reader(&file, format);
    setUpReader(reader, limits);
    DecoderMessages messages;
    StderrCapture printed;
    if (format == "ico")
        jumpToLargestIcon(reader);
    // Refused by the size the file claims, before anything is allocated for it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && tooManyPixels(claimed, limits))
        throw PictureError(tooLargeMessage(claimed, limits));
    LoadedPicture picture;
    // A PNG or TIFF shown smaller is read by our own reducing readers where they can.
    if ((format == "png" || format == "tiff") && !shown.isNatural() && claimed.isValid()) {
        picture.natural = uprightSize(reader, claimed);
        const int factor = BoxReduction::factorFor(picture.natural, shown.of(picture.natural));
        if (factor > 1) {
            const QSize reduced = BoxReduction::reducedSize(picture.natural, factor);
            if (qint64(reduced.width()) * reduced.height() * 4 > maxBytes)
                return {};
            picture.image = readReduced(file, format, factor, limits, canvas);
            if (!picture.image.isNull()) {
                passOn(messages, printed.finish(), purpose);
                return picture;
            }
        }
    }
    // A JPEG that Qt's reader would decode at twice the size shown or more is read by libjpeg
    // at the eighths that leave it no smaller than shown, where it can: fewer pixels to hold.
    // Below a megapixel few are saved, and libjpeg's reduction of fine detail strays further
    // from the smooth scaling that shows the picture.
    if (format == "jpeg" && !shown.isNatural() && claimed.isValid()
        && qint64(claimed.width()) * claimed.height() >= 1'000'000) {
        picture.natural = uprightSize(reader, claimed);
        const int eighths = JpegReduce::eighthsFor(picture.natural, shown.of(picture.natural));
        if (eighths == 3 || eighths >= 5) {
            const QSize reduced = JpegReduce::reducedSize(picture.natural, eighths);
            if (qint64(reduced.width()) * reduced.height() * 4 > maxBytes)
                return {};
            JpegBounds::refuseOutOfBounds(jpeg, JpegBounds::pictureBytes(reduced, jpeg.components), limits);
            picture.image = readJpegReduced(file, eighths, reader.transformation(), limits, canvas);
            if (!picture.image.isNull()) {
                passOn(messages, printed.finish(), purpose);
                return picture;
            }
        }
    }
    picture.natural = reduceForView(reader, claimed, format == "jpeg" ? shown : ShownSize());
    const QSize decoded = reader.scaledSize().isValid() ? reader.scaledSize() : claimed;
    if (decoded.isValid() && qint64(decoded.width()) * decoded.height() * 4 > maxBytes)
        return {};
    if (format == "jpeg")
        JpegBounds::refuseOutOfBounds(jpeg, JpegBounds::pictureBytes(decoded, jpeg.components), limits);

    // Layouts Qt's reader takes wrongly go to our own first; when that cannot read the file
    // either, Qt's reader has its say.
    const bool oursFirst =
        format == "tiff" && tiffMisreadByQt(file, qint64(limits.allocationLimitMB) * 1024 * 1024);
    if (oursFirst) {
        const qint64 at = file.pos();
        picture.image = readRefused(file, format, limits);
        file.seek(at);
    }
    if (picture.image.isNull()) {
        // Made in place, so that no second reference makes the reader's first write copy it.
        if (canvas && decoded.isValid())
            picture.image = canvas(decoded, reader.imageFormat());
        if (!reader.read(&picture.image))
            picture.image = QImage();
    }
    const QByteArray printedText = printed.finish();
    if (picture.image.isNull() && !oursFirst)
        picture.image = readRefused(file, format, limits);
    if (picture.image.isNull())
        throw PictureError(failureReason(printedText, messages, reader));
    if (tooManyPixels(picture.image.size(), limits))
        throw PictureError(tooLargeMessage(picture.image.size(), limits));
    // Our own readers learn the size only as they read.
    if (picture.image.sizeInBytes() > maxBytes)
        return {};
    if (!reader.scaledSize().isValid())
        picture.natural = picture.image.size();
    passOn(messages, printedText, purpose);
    return picture;
}
