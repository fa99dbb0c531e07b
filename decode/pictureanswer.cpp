/*
 * Decodes a picture and pairs it with its colour profile. A JPEG of four components is first tried
 * as inks, with the profile from its header; when that gives no picture, and for everything else,
 * decodeRaster does the work and profileOf then finds the profile.
 */
#include "decode/pictureanswer.h"
#include "decode/embeddedprofile.h"
#include "decode/jpeg/cmykjpeg.h"
#include "picture/picturekinds.h"

#include <QColorSpace>
#include <QIODevice>

namespace {

// The profile of the decoded picture: the one Qt's reader found (sRGB counts as none), else the
// one the file embeds where Qt's reader does not read it.
QByteArray profileOf(const QImage &image, QIODevice &file, const QByteArray &format)
{
    const QColorSpace space = image.colorSpace();
    if (space.isValid())
        return space == QColorSpace(QColorSpace::SRgb) ? QByteArray() : space.iccProfile();
    if (!file.seek(0))
        return {};
    return EmbeddedProfile::read(file, format, image.size());
}

} // namespace

PictureAnswer decodeAnswer(QIODevice &file, const QByteArray &format, const PictureLoadLimits &limits,
                           const ShownSize &shown, qint64 maxBytes, DecodeFor purpose, const PixelAllocator &allocate)
{
    PictureAnswer answer;
    if (format == Decoder::jpeg) {
        const EmbeddedProfile::JpegHeader header = EmbeddedProfile::readJpeg(file);
        if (header.valid && header.components == 4) {
            answer.picture = CmykJpeg::readInks(file, shown, limits);
            if (!answer.picture.isNull()) {
                // Inks over the byte limit end in an empty answer; decodeRaster is not tried after
                // them.
                if (answer.picture.image.sizeInBytes() > maxBytes)
                    return {};
                answer.profile = header.icc;
                answer.inks = true;
                return answer;
            }
        }
        // The reads above may have moved the file position, so decodeRaster gets the file back at
        // its start.
        file.seek(0);
    }
    answer.picture = decodeRaster(file, format, limits, shown, maxBytes, purpose, allocate);
    if (!answer.picture.isNull())
        answer.profile = profileOf(answer.picture.image, file, format);
    return answer;
}
