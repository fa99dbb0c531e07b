#pragma once
// A JPEG's decode costs what its headers say, not what its size on disk suggests: a few hundred
// bytes may claim a picture whose coefficients take gigabytes, and a scan repeated a thousand
// times costs a pass over every block of the picture each time. The headers are read first, and
// every libjpeg reader of ours is held to the same bounds while it decodes.
#include "decode/jpeg/jpegfailure.h"

#include <QSize>
#include <QString>
#include <QtGlobal>

class QByteArray;
class QIODevice;
struct PictureLoadLimits;

namespace JpegBounds {

// Real progressive files have about ten scans (libjpeg's own script has ten for colour, six for
// grey; the most among the samples is fourteen); a hundred leaves room for any encoder's script.
constexpr int kMaxScans = 100;

// What the headers say a decode will take.
struct Layout {
    QSize size;              // as stored
    int components = 0;
    bool progressive = false;
    // The pixels come in more than one scan: libjpeg keeps every coefficient of the picture
    // until the last scan has come.
    bool multiScan = false;
    // Scans found: to the end of a multi-scan file, stopping once past kMaxScans; a single-scan
    // file counts one, since libjpeg reads no scan after its first.
    int scans = 0;
    // libjpeg's whole-picture coefficient buffers for a multi-scan file, 0 for one scan.
    qint64 coefficientBytes = 0;
};

// Reads the markers from the start of file, passing over the coded data by its markers alone,
// and leaves the position where it was. What is not a JPEG, or is damaged before its first scan,
// gives an empty layout: the reader says what is wrong with it.
Layout walk(QIODevice &file);
Layout walk(const QByteArray &bytes);

// The bytes of the decoded picture of that size: one a pixel for grey, four for colour.
qint64 pictureBytes(QSize decoded, int components);

// Raises PictureError when decoding the file to a picture of pictureBytes would pass the bounds:
// more scans than kMaxScans, or more memory than limits.allocationLimitBytes() for libjpeg's buffers
// and the picture together.
void refuseOutOfBounds(const Layout &layout, qint64 pictureBytes, const PictureLoadLimits &limits);

QString tooManyScansMessage();
QString tooMuchMemoryMessage(qint64 maxMemoryBytes);
// The words for a decode that bound stopped; empty for JpegRefusal::None.
QString refusalMessage(JpegRefusal refusal, qint64 maxMemoryBytes);

// Holds a libjpeg decode to the bounds: stops it past kMaxScans scans, and gives libjpeg no more
// than maxMemoryBytes (it has no backing store here, so a decode that needs more fails). A
// stopped decode leaves by failure's long jump with failure.refusal set. Call after
// jpeg_create_decompress, with failure already handed to libjpeg (handleJpegFailures).
void bound(jpeg_decompress_struct &info, JpegFailure &failure, qint64 maxMemoryBytes);

} // namespace JpegBounds
