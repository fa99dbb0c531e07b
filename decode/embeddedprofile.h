#pragma once
#include "picture/loadedpicture.h"

#include <QByteArray>
#include <QSize>

class QIODevice;

// What a picture file says about its colours where Qt's readers leave it out: ICC profiles that
// Qt cannot use (lookup tables, grey, CMYK) and the ones in files whose reader ignores them. Only
// the headers are read, each read bounded, so a damaged file costs no more than a short walk;
// no profile is longer than maxIccProfileBytes.
namespace EmbeddedProfile {

struct JpegHeader {
    QByteArray icc;       // the APP2 profile, its parts joined; empty when missing or incomplete
    int components = 0;   // of the first frame header: 1 grey, 3 colour, 4 CMYK or YCCK
    bool adobe = false;   // an Adobe APP14 marker: CMYK stored inverted
    bool valid = false;   // a frame header was found before the scan
};
JpegHeader readJpeg(QIODevice &file);

// The iCCP profile of a PNG stream starting at offset, unpacked.
QByteArray readPng(QIODevice &file, qint64 offset = 0);
// The ICC tag of the first page.
QByteArray readTiff(QIODevice &file);
// The profile of a version 5 header that embeds one (a linked one names a file and is not read).
QByteArray readBmp(QIODevice &file);
// The profile of the icon's PNG entry of the given size.
QByteArray readIco(QIODevice &file, QSize entrySize);

// By decoder name (picture/picturekinds.h); empty for the kinds that embed none.
QByteArray read(QIODevice &file, const QByteArray &format, QSize decodedSize);

} // namespace EmbeddedProfile
