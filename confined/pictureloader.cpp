#include "confined/pictureloader.h"
#include "colour/colour.h"
#include "decode/decodermessages.h"
#include "platform/errors.h"
#include "confined/metafileloader.h"
#include "platform/nativepath.h"
#include "picture/picturekinds.h"
#include "decode/rasterdecode.h"
#include "confined/rasterhelpers.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>

namespace {

std::function<void(const QString &)> s_decodeHook;
std::mutex s_decodeHookMutex;

// A test may stand in for a decoder that never ends or that runs out of memory.
void runDecodeHook(const QString &path)
{
    std::function<void(const QString &)> hook;
    {
        const std::lock_guard lock(s_decodeHookMutex);
        hook = s_decodeHook;
    }
    if (hook)
        hook(path);
}

const PictureKind *kindOf(const QString &path)
{
    return pictureKind(QFileInfo(path).suffix().toLower());
}

// The raster decoder a file's extension chooses, or nothing when it is not a raster kind.
QByteArray rasterFormat(const PictureKind *kind)
{
    return kind && !kind->metafile ? QByteArray(kind->decoder) : QByteArray();
}

// Whether the kind's decoder runs in a confined helper. Fuzzing wants the decoders in its own
// process, where it sees what they do.
bool inHelper(const PictureKind &kind)
{
#ifdef VISMORA_RASTER_IN_PROCESS
    Q_UNUSED(kind);
    return false;
#else
    return kind.confined;
#endif
}

// Opens the file by its bytes (a name that is no UTF-8 survives) and decodes it where its kind
// is decoded. The colours are as stored.
LoadedPicture decodeFile(const QString &path, const PictureKind &kind, const PictureLoadLimits &limits,
                         const ShownSize &shown, qint64 maxBytes, DecodeFor purpose)
{
    QFile file;
    if (!NativePath::openForReading(file, path))
        throw PictureError(QStringLiteral("Cannot open the file: %1").arg(qt_error_string(errno)));
    runDecodeHook(path);
    const QByteArray format(kind.decoder);
    if (inHelper(kind))
        return RasterHelpers::decode(file.handle(), format, limits, shown, maxBytes, purpose);
    return decodeRaster(file, format, limits, shown, maxBytes, purpose);
}

LoadedPicture inDisplayColours(LoadedPicture picture, const QString &path, const QByteArray &format)
{
    picture.image = Colour::inDisplayColours(std::move(picture.image), path, format);
    return picture;
}

} // namespace

bool LoadedPicture::sufficesFor(const ShownSize &shown) const
{
    if (image.isNull())
        return false;
    if (!reduced())
        return true;
    const QSize want = shown.of(natural);
    return image.width() >= want.width() && image.height() >= want.height();
}

LoadedPicture loadPictureForView(const QString &path, const ShownSize &shown, const PictureLoadLimits &limits)
{
    const PictureKind *kind = kindOf(path);
    const QByteArray format = rasterFormat(kind);
    if (!shown.isNatural() && format == "jpeg") {
        try {
            return inDisplayColours(decodeFile(path, *kind, limits, shown, std::numeric_limits<qint64>::max(),
                                               DecodeFor::Screen),
                                    path, format);
        } catch (const PictureError &) {
            // Reported below in the words of a full decode, exactly as before.
        }
    } else if (!shown.isNatural() && (format == "png" || format == "tiff")) {
        // Their decoders reduce where they can, and decode in full where they cannot, so what
        // they report is the full decode's own.
        return inDisplayColours(decodeFile(path, *kind, limits, shown, std::numeric_limits<qint64>::max(),
                                           DecodeFor::Screen),
                                path, format);
    }
    LoadedPicture picture;
    picture.image = loadPicture(path, limits);
    picture.natural = picture.image.size();
    return inDisplayColours(std::move(picture), path, format);
}

void prepareBackgroundDecoding()
{
    listenToDecoders();
}

void setDecodeHookForTesting(std::function<void(const QString &path)> hook)
{
    const std::lock_guard lock(s_decodeHookMutex);
    s_decodeHook = std::move(hook);
}

LoadedPicture decodeInBackground(const QString &path, const ShownSize &shown, qint64 maxBytes,
                                 const PictureLoadLimits &limits)
{
    const PictureKind *kind = kindOf(path);
    const QByteArray format = rasterFormat(kind);
    if (format.isEmpty())
        return {};
    // Nothing is said of a failure here: the file is decoded again for the screen, which
    // reports it in the decoder's words.
    try {
        LoadedPicture picture = decodeFile(path, *kind, limits, shown, maxBytes, DecodeFor::Ahead);
        return picture.isNull() ? picture : inDisplayColours(std::move(picture), path, format);
    } catch (const PictureError &) {
        return {};
    }
}

QByteArray pictureDecoder(const QString &path)
{
    return rasterFormat(kindOf(path));
}

QImage loadPicture(const QString &path)
{
    return loadPicture(path, PictureLoadLimits());
}

QImage loadPicture(const QString &path, const PictureLoadLimits &limits)
{
    const PictureKind *kind = kindOf(path);
    if (kind && !kind->metafile)
        return decodeFile(path, *kind, limits, {}, std::numeric_limits<qint64>::max(), DecodeFor::Screen).image;
    if (kind)
        return loadMetafile(path, QString::fromLatin1(kind->decoder).toUpper(), limits);
    throw PictureError(QStringLiteral("Not a picture type that can be shown: .%1").arg(QFileInfo(path).suffix().toLower()));
}
