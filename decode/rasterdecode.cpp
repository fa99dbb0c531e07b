#include "decode/rasterdecode.h"
#include "decode/bmp/fallbackbmp.h"
#include "decode/common/boxreduction.h"
#include "decode/common/decodermessages.h"
#include "decode/common/upright.h"
#include "decode/jpeg/jpegbounds.h"
#include "decode/jpeg/jpegreduce.h"
#include "decode/jpeg/jpegscale.h"
#include "decode/png/pngreduce.h"
#include "decode/tiff/fallbacktiff.h"
#include "decode/tiff/tiffreduce.h"
#include "picture/picturekinds.h"
#include "platform/errors.h"

#include <QColorSpace>
#include <QImageReader>

#include <cstdio>

namespace {

// What one decode was asked for.
struct Asked {
    QIODevice &file;
    const QByteArray &format;
    const PictureLoadLimits &limits;
    const ShownSize &shown;
    qint64 maxBytes;
    const PixelAllocator &allocate;
};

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

// Sets a JPEG reader up for the view and gives the upright natural size of the picture. The
// reader asks libjpeg for a reduction by the ratio of the stored size to the size asked for, so
// the stored size reduced is asked for.
QSize reduceForView(QImageReader &reader, QSize claimed, const ShownSize &shown)
{
    const QSize natural = uprightSize(claimed, reader.transformation());
    if (shown.isNatural() || !claimed.isValid())
        return natural;
    using namespace JpegScale;
    const int eighths = eighthsFor(natural, shown.of(natural), Steps::Halves, Rounding::Down);
    if (eighths < 8)
        reader.setScaledSize(reducedSize(claimed, eighths, Rounding::Down));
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

// Whether a picture of that size, four bytes a pixel at most, may be decoded.
bool fitsIn(QSize size, qint64 maxBytes)
{
    return qint64(size.width()) * size.height() * 4 <= maxBytes;
}

QString tooLargeMessage(QSize size, const PictureLoadLimits &limits)
{
    return QStringLiteral("The picture is too large: %1 x %2 pixels (the limit is %3 megapixels)")
        .arg(size.width())
        .arg(size.height())
        .arg(limits.maxPixels / 1'000'000);
}

// Our own readers, for kinds of valid files that Qt's readers refuse; a null picture when they
// cannot read the file either.
QImage readRefused(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits)
{
    FallbackRead read;
    if (format == Decoder::bmp)
        read = readMaskedBmp(file, limits.maxPixels);
    else if (format == Decoder::tiff)
        read = readTiffWithLibtiff(file, limits.maxPixels, limits.allocationLimitBytes());
    if (read.tooLarge.isValid())
        throw PictureError(tooLargeMessage(read.tooLarge, limits));
    return read.image;
}

// A PNG or TIFF read by our own reducing readers, which hold no more than the reduced picture;
// null when they decline, and the file is then decoded in full. Whatever they say is not heard:
// the words passed on are those of Qt's reader, which has read the header already.
QImage readBoxReduced(const Asked &asked, int factor)
{
    // Where Qt's reader goes on from, should it read the file after all.
    const qint64 at = asked.file.pos();
    const qint64 maxPictureBytes = asked.limits.allocationLimitBytes();
    QImage reduced;
    QByteArray tiffProfile;
    {
        const DecoderMessages unheard;
        StderrCapture unprinted;
        reduced = asked.format == Decoder::png
                      ? readPngReduced(asked.file, factor, maxPictureBytes, asked.allocate)
                      : readTiffReduced(asked.file, factor, maxPictureBytes, &tiffProfile, asked.allocate);
    }
    if (reduced.isNull())
        asked.file.seek(at);
    // Qt's TIFF reader takes the profile with the pixels, and says then what it thinks of it.
    else if (!tiffProfile.isEmpty())
        reduced.setColorSpace(QColorSpace::fromIccProfile(tiffProfile));
    return reduced;
}

// A JPEG read by libjpeg at eighths/8 of its size; null when it declines, and Qt's reader then
// reads the file from where it stood; refused when it passes the bounds. Whatever libjpeg says is
// not heard, as for readBoxReduced.
QImage readJpegEighths(const Asked &asked, int eighths, QImageIOHandler::Transformations how)
{
    const qint64 at = asked.file.pos();
    QImage reduced;
    {
        const DecoderMessages unheard;
        StderrCapture unprinted;
        reduced = JpegReduce::read(asked.file, eighths, how, asked.limits.allocationLimitBytes(), asked.allocate,
                                   asked.limits.decodeThreads);
    }
    if (reduced.isNull())
        asked.file.seek(at);
    return reduced;
}

// What a reader of our own that reduces on the way did with the picture.
enum class Reduced {
    Declined, // the kind has none, or it cannot read this file: Qt's reader reads it
    TooLarge, // the reduced picture would be larger than asked: nothing is decoded
    Read,
};

// A PNG or TIFF shown smaller, read by our own reducing readers where they can.
Reduced readPngOrTiffReduced(const Asked &asked, const QImageReader &reader, QSize claimed, LoadedPicture &picture)
{
    if ((asked.format != Decoder::png && asked.format != Decoder::tiff) || asked.shown.isNatural()
        || !claimed.isValid())
        return Reduced::Declined;
    picture.natural = uprightSize(claimed, reader.transformation());
    const int factor = BoxReduction::factorFor(picture.natural, asked.shown.of(picture.natural));
    if (factor <= 1)
        return Reduced::Declined;
    if (!fitsIn(BoxReduction::reducedSize(picture.natural, factor), asked.maxBytes))
        return Reduced::TooLarge;
    picture.image = readBoxReduced(asked, factor);
    return picture.image.isNull() ? Reduced::Declined : Reduced::Read;
}

// A JPEG that Qt's reader would decode at twice the size shown or more, read by libjpeg at the
// eighths that leave it no smaller than shown, where it can: fewer pixels to hold. Below a
// megapixel few are saved, and libjpeg's reduction of fine detail strays further from the smooth
// scaling that shows the picture.
Reduced readJpegReduced(const Asked &asked, const QImageReader &reader, QSize claimed, const JpegBounds::Layout &jpeg,
                        LoadedPicture &picture)
{
    if (asked.format != Decoder::jpeg || asked.shown.isNatural() || !claimed.isValid()
        || qint64(claimed.width()) * claimed.height() < 1'000'000)
        return Reduced::Declined;
    picture.natural = uprightSize(claimed, reader.transformation());
    const int eighths = JpegScale::eighthsFor(picture.natural, asked.shown.of(picture.natural),
                                              JpegScale::Steps::Eighths);
    if (eighths != 3 && eighths < 5)
        return Reduced::Declined;
    const QSize reduced = JpegScale::reducedSize(picture.natural, eighths);
    if (!fitsIn(reduced, asked.maxBytes))
        return Reduced::TooLarge;
    JpegBounds::refuseOutOfBounds(jpeg, JpegBounds::pictureBytes(reduced, jpeg.components), asked.limits);
    picture.image = readJpegEighths(asked, eighths, reader.transformation());
    return picture.image.isNull() ? Reduced::Declined : Reduced::Read;
}

// The pixels by Qt's reader, at the size it was set up for; null when it fails. Layouts Qt's
// reader takes wrongly go to our own first; when that cannot read the file either, Qt's reader
// has its say. refusedTried: our own reader had its say already.
QImage readPixels(const Asked &asked, QImageReader &reader, QSize decoded, bool *refusedTried)
{
    QImage image;
    *refusedTried = asked.format == Decoder::tiff && tiffMisreadByQt(asked.file, asked.limits.allocationLimitBytes());
    if (*refusedTried) {
        const qint64 at = asked.file.pos();
        image = readRefused(asked.file, asked.format, asked.limits);
        asked.file.seek(at);
    }
    if (image.isNull()) {
        // Made in place, so that no second reference makes the reader's first write copy it.
        if (asked.allocate && decoded.isValid())
            image = asked.allocate(decoded, reader.imageFormat());
        if (!reader.read(&image))
            image = QImage();
    }
    return image;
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

// The picture read by Qt's reader (a JPEG reduced by Qt's own means), or by our own where Qt's
// refuses it; false, decoding nothing, when it is larger than asked.
bool readByQt(const Asked &asked, QImageReader &reader, QSize claimed, const JpegBounds::Layout &jpeg,
              const DecoderMessages &messages, StderrCapture &printed, DecodeFor purpose, LoadedPicture &picture)
{
    picture.natural = reduceForView(reader, claimed, asked.format == Decoder::jpeg ? asked.shown : ShownSize());
    const QSize decoded = reader.scaledSize().isValid() ? reader.scaledSize() : claimed;
    if (decoded.isValid() && !fitsIn(decoded, asked.maxBytes))
        return false;
    if (asked.format == Decoder::jpeg)
        JpegBounds::refuseOutOfBounds(jpeg, JpegBounds::pictureBytes(decoded, jpeg.components), asked.limits);
    bool refusedTried = false;
    picture.image = readPixels(asked, reader, decoded, &refusedTried);
    const QByteArray printedText = printed.finish();
    if (picture.image.isNull() && !refusedTried)
        picture.image = readRefused(asked.file, asked.format, asked.limits);
    if (picture.image.isNull())
        throw PictureError(failureReason(printedText, messages, reader));
    if (tooManyPixels(picture.image.size(), asked.limits))
        throw PictureError(tooLargeMessage(picture.image.size(), asked.limits));
    // Our own readers learn the size only as they read.
    if (picture.image.sizeInBytes() > asked.maxBytes)
        return false;
    if (!reader.scaledSize().isValid())
        picture.natural = picture.image.size();
    passOn(messages, printedText, purpose);
    return true;
}

} // namespace

LoadedPicture decodeRaster(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown, qint64 maxBytes, DecodeFor purpose, const PixelAllocator &allocate)
{
    const Asked asked{file, format, limits, shown, maxBytes, allocate};
    // A JPEG is held to what its headers say before any reader starts on it.
    JpegBounds::Layout jpeg;
    if (format == Decoder::jpeg) {
        jpeg = JpegBounds::walk(file);
        JpegBounds::refuseOutOfBounds(jpeg, 0, limits);
    }
    QImageReader reader(&file, format);
    setUpReader(reader, limits);
    DecoderMessages messages;
    StderrCapture printed;
    if (format == Decoder::ico)
        jumpToLargestIcon(reader);
    // Refused by the size the file claims, before anything is allocated for it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && tooManyPixels(claimed, limits))
        throw PictureError(tooLargeMessage(claimed, limits));
    LoadedPicture picture;
    Reduced reduced = readPngOrTiffReduced(asked, reader, claimed, picture);
    if (reduced == Reduced::Declined)
        reduced = readJpegReduced(asked, reader, claimed, jpeg, picture);
    if (reduced == Reduced::TooLarge)
        return {};
    if (reduced == Reduced::Read)
        passOn(messages, printed.finish(), purpose);
    else if (!readByQt(asked, reader, claimed, jpeg, messages, printed, purpose, picture))
        return {};
    return picture;
}
