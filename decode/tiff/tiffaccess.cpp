/*
 * Lets libtiff read from a QIODevice through C callbacks, and turns decoded pictures upright.
 * openTiff hands over the device and the caller's counters as bare pointers, so both must outlive
 * the handle: later reads on it come back through these callbacks, move the device's position and
 * add to the counts.
 */
#include "decode/tiff/tiffaccess.h"

#include <QIODevice>
#include <QtNumeric>
#include <QTransform>

#include <cstdio>

namespace {

tmsize_t readDevice(thandle_t device, void *buffer, tmsize_t size)
{
    return tmsize_t(static_cast<QIODevice *>(device)->read(static_cast<char *>(buffer), qint64(size)));
}

tmsize_t writeNothing(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t seekDevice(thandle_t handle, toff_t offset, int whence)
{
    auto *device = static_cast<QIODevice *>(handle);
    // A step backwards arrives as a huge unsigned number: -8 comes as 2^64 - 8 and the cast
    // restores it, so SEEK_CUR from position 20 gives 12.
    qint64 to = qint64(offset);
    const qint64 from = whence == SEEK_CUR ? device->pos() : whence == SEEK_END ? device->size() : 0;
    if (qAddOverflow(to, from, &to) || to < 0 || !device->seek(to))
        return toff_t(-1);
    return toff_t(to);
}

int closeNothing(thandle_t)
{
    // Reports success but leaves the device open, since it still belongs to the caller after
    // TIFFClose.
    return 0;
}

toff_t deviceSize(thandle_t device)
{
    return toff_t(static_cast<QIODevice *>(device)->size());
}

int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

void unmapNothing(thandle_t, void *, toff_t) {}

int noteError(TIFF *, void *complaints, const char *, const char *, va_list)
{
    ++static_cast<TiffComplaints *>(complaints)->errors;
    // Non-zero ends the matter here; after 0 libtiff would go on to its global handler.
    return 1;
}

int noteWarning(TIFF *, void *complaints, const char *, const char *, va_list)
{
    ++static_cast<TiffComplaints *>(complaints)->warnings;
    return 1;
}

} // namespace

TiffHandle openTiff(QIODevice &file, qint64 maxAllocationBytes, TiffComplaints &complaints)
{
    if (!file.seek(0))
        return nullptr;
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                                  TIFFOpenOptionsFree);
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(maxAllocationBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteError, &complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteWarning, &complaints);
    // libtiff copies the options while opening, so they can be freed on return.
    return TiffHandle(TIFFClientOpenExt("picture", "rm", &file, readDevice, writeNothing, seekDevice, closeNothing,
                                        deviceSize, mapNothing, unmapNothing, options.get()));
}

QImage tiffUpright(const QImage &image, int orientation)
{
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return image.mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
        return image.mirrored(true, true);
    case ORIENTATION_BOTLEFT:
        return image.mirrored(false, true);
    case ORIENTATION_LEFTTOP: // the stored rows are the picture's columns
        // Together a transpose: in a picture 3 wide and 2 high, (2, 0) is flipped to (2, 1), then
        // turned to (0, 2).
        return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case ORIENTATION_RIGHTTOP:
        return image.transformed(QTransform().rotate(90));
    case ORIENTATION_RIGHTBOT:
        return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case ORIENTATION_LEFTBOT:
        return image.transformed(QTransform().rotate(270));
    // Top-left needs no change, and values outside the eight orientations are treated alike.
    default:
        return image;
    }
}
