#pragma once
#include "platform/rasterdecode.h"

#include <QList>

// The raster kinds with the worst record of decoder flaws are read in confined helper processes
// (platform/sandbox/), kept warm between pictures: a file that takes over a decoder there can
// neither reach the user's files nor the network, and one that loops or asks for gigabytes is
// stopped by the process's limits or killed after the decode time limit.
namespace RasterHelpers {

// Decodes the picture in the open file as decodeRaster does, in a helper process, and gives the
// pixels mapped from the memory the helper wrote them into. Raises PictureError with the
// decoder's words, or with the loader's own when the helper fails, is killed or takes longer
// than limits.decodeTimeoutMs. Safe to call from several threads at once: each decode has a
// helper of its own.
LoadedPicture decode(int file, const QByteArray &format, const PictureLoadLimits &limits, qint64 maxBytes,
                     DecodeFor purpose);

// For tests: the process ids of the helpers now waiting for work.
QList<qint64> idleHelpersForTesting();

} // namespace RasterHelpers
