#include "confined/pictureloader.h"
#include "colour/colour.h"
#include "confined/helperpool.h"
#include "confined/metafileloader.h"
#include "picture/picturekinds.h"
#include "platform/errors.h"
#include "platform/lasting.h"
#include "platform/nativepath.h"

#ifdef VISMORA_RASTER_IN_PROCESS
#include "decode/common/decodermessages.h"
#include "decode/pictureanswer.h"
#endif

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>

namespace {

struct DecodeHook {
    std::mutex mutex;
    std::function<void(const QString &)> run;
};

DecodeHook &decodeHook()
{
    return lasting<DecodeHook>();
}

// A test may stand in for a decoder that never ends or that runs out of memory.
void runDecodeHook(const QString &path)
{
    std::function<void(const QString &)> hook;
    {
        DecodeHook &h = decodeHook();
        const std::lock_guard lock(h.mutex);
        hook = h.run;
    }
    if (hook)
        hook(path);
}

// The raster decoder a file's extension chooses, or nothing when it is not a raster kind.
QByteArray rasterFormat(const PictureKind *kind)
{
    return kind && !kind->metafile ? QByteArray(kind->decoder) : QByteArray();
}

// Opens the file by its bytes (a name that is no UTF-8 survives) and has it decoded in a confined
// helper, which hands the pixels back with their profile. Fuzzing wants the decoders in its own
// process, where it sees what they do.
PictureAnswer decodeFile(const QString &path, const PictureKind &kind, const PictureLoadLimits &limits,
                         const ShownSize &shown, qint64 maxBytes, DecodeFor purpose)
{
    QFile file;
    if (!NativePath::openForReading(file, path))
        throw PictureError::cannotOpen(errno);
    runDecodeHook(path);
    const QByteArray format(kind.decoder);
#ifdef VISMORA_RASTER_IN_PROCESS
    return decodeAnswer(file, format, limits, shown, maxBytes, purpose);
#else
    return HelperPool::decode(file.handle(), format, limits, shown, maxBytes, purpose);
#endif
}

LoadedPicture inDisplayColours(PictureAnswer answer)
{
    LoadedPicture &picture = answer.picture;
    picture.image = answer.inks ? Colour::inksToDisplay(std::move(picture.image), answer.profile)
                                : Colour::toDisplay(std::move(picture.image), answer.profile);
    return picture;
}

// The picture at its natural size, as stored, with what tells its colours.
PictureAnswer loadAnswer(const QString &path, const PictureLoadLimits &limits)
{
    const PictureKind *kind = pictureKindOfFile(path);
    if (kind && !kind->metafile)
        return decodeFile(path, *kind, limits, {}, std::numeric_limits<qint64>::max(), DecodeFor::Screen);
    if (!kind)
        throw PictureError(
            QStringLiteral("Not a picture type that can be shown: .%1").arg(QFileInfo(path).suffix().toLower()));
    PictureAnswer answer;
    answer.picture.image = loadMetafile(path, *kind, limits);
    return answer;
}

} // namespace

LoadedPicture loadPictureForView(const QString &path, const ShownSize &shown, const PictureLoadLimits &limits)
{
    const PictureKind *kind = pictureKindOfFile(path);
    if (kind && !kind->metafile && !shown.isNatural()) {
        // The decoders reduce where they can, and decode in full where they cannot.
        try {
            return inDisplayColours(decodeFile(path, *kind, limits, shown, std::numeric_limits<qint64>::max(),
                                               DecodeFor::Screen));
        } catch (const PictureError &) {
            // Where the kind's reduced decode may fail alone, a full decode says why, in its words.
            if (!kind->reducedFailureRetried)
                throw;
        }
    }
    PictureAnswer answer = loadAnswer(path, limits);
    answer.picture.natural = answer.picture.image.size();
    return inDisplayColours(std::move(answer));
}

void prepareBackgroundDecoding()
{
#ifdef VISMORA_RASTER_IN_PROCESS
    listenToDecoders();
#endif
}

void setDecodeHookForTesting(std::function<void(const QString &path)> hook)
{
    DecodeHook &h = decodeHook();
    const std::lock_guard lock(h.mutex);
    h.run = std::move(hook);
}

LoadedPicture decodeInBackground(const QString &path, const ShownSize &shown, qint64 maxBytes,
                                 const PictureLoadLimits &limits)
{
    const PictureKind *kind = pictureKindOfFile(path);
    const QByteArray format = rasterFormat(kind);
    if (format.isEmpty())
        return {};
    // Nothing is said of a failure here: the file is decoded again for the screen, which
    // reports it in the decoder's words.
    try {
        PictureAnswer answer = decodeFile(path, *kind, limits, shown, maxBytes, DecodeFor::Ahead);
        return answer.picture.isNull() ? LoadedPicture() : inDisplayColours(std::move(answer));
    } catch (const PictureError &) {
        return {};
    }
}

QByteArray pictureDecoder(const QString &path)
{
    return rasterFormat(pictureKindOfFile(path));
}

QImage loadPicture(const QString &path)
{
    return loadPicture(path, PictureLoadLimits());
}

QImage loadPicture(const QString &path, const PictureLoadLimits &limits)
{
    PictureAnswer answer = loadAnswer(path, limits);
    // Inks mean nothing to anyone but the colour conversion.
    if (answer.inks)
        return Colour::inksToDisplay(std::move(answer.picture.image), answer.profile);
    return answer.picture.image;
}
