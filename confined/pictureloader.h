#pragma once
#include <QImage>
#include <QString>
#include <QtGlobal>

#include "picture/loadedpicture.h"

#include <functional>

// The raster decoder a file's extension chooses (picture/picturekinds.h); empty for metafiles and
// anything that is no picture.
QByteArray pictureDecoder(const QString &path);

// Loads a picture file by its extension (.bmp .jpg .jpeg .ico .gif .png .tif .tiff .emf .wmf).
// Returns the picture at its natural size, or raises PictureError with the decoder's own words.
// Every kind is decoded in a confined helper process (confined/helperpool.h,
// confined/metafileloader.h); the program itself reads no byte of the file.
// A JPEG or TIFF is turned upright by its EXIF orientation; of a picture with several frames
// or pages the first is returned; of an icon with several sizes the largest.
QImage loadPicture(const QString &path);
QImage loadPicture(const QString &path, const PictureLoadLimits &limits);

// Like loadPicture, but a picture shown smaller than its natural size is decoded reduced to no
// less than the size shown: a JPEG by libjpeg's own reduction (decode/jpeg/jpegscale.h), a PNG or
// TIFF by a whole factor, averaged as it is read. Failures raise the same PictureError, in the
// same words, as loadPicture.
LoadedPicture loadPictureForView(const QString &path, const ShownSize &shown,
                                 const PictureLoadLimits &limits = PictureLoadLimits());

// Decodes as loadPictureForView does, for pictures decoded ahead: gives a null picture on any
// failure (the file is decoded again for the screen, which reports in the decoder's words), for
// metafiles, and when the decoded picture would take more than maxBytes.
LoadedPicture decodeInBackground(const QString &path, const ShownSize &shown, qint64 maxBytes,
                                 const PictureLoadLimits &limits = PictureLoadLimits());

// Unlike loadPicture, loadPictureForView and decodeInBackground give the picture in the display's
// colours (colour/colour.h), converted at the size decoded. loadPicture gives the colours as
// stored, but a CMYK JPEG's inks in the display's colours.

// Every function here may run on any thread, several at once: each hears only its own decoder's
// messages. Call this once on the GUI thread before decoding on others, so that the listening
// is set up before other threads print.
void prepareBackgroundDecoding();

// For tests only: runs on the decoding thread at the start of every raster decode (before a
// helper is asked), so a test can stand in for a decoder that never ends; it may also throw
// PictureError. An empty one removes it.
void setDecodeHookForTesting(std::function<void(const QString &path)> hook);
