#pragma once
#include "decode/rasterdecode.h"

#include <QList>

#include <memory>

// The raster kinds with the worst record of decoder flaws are read in confined helper processes
// (confined/), kept warm between pictures: a file that takes over a decoder there can
// neither reach the user's files nor the network, and one that loops or asks for gigabytes is
// stopped by the process's limits or killed after the decode time limit.
namespace RasterHelpers {

// Decodes the picture in the open file as decodeRaster does (reduced for the size shown where
// the kind's decoder can), in a helper process, and gives the pixels mapped from the memory the
// helper wrote them into. Raises PictureError with the
// decoder's words, or with the loader's own when the helper fails, is killed or takes longer
// than limits.decodeTimeoutMs. Safe to call from several threads at once: each decode has a
// helper of its own.
LoadedPicture decode(int file, const QByteArray &format, const PictureLoadLimits &limits, const ShownSize &shown,
                     qint64 maxBytes, DecodeFor purpose);

class Helper;

// The frames of a GIF animation, read one after another by a helper of its own that keeps its
// reader between frames (each frame is composed on the ones before).
class FrameReader {
public:
    explicit FrameReader(const PictureLoadLimits &limits = PictureLoadLimits());
    ~FrameReader();
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // Reads from the first frame of the GIF in file (which the helper gets a copy of, so it must
    // not be read meanwhile) again; false when no helper could take it.
    bool start(int file);
    // The next frame, as stored; null when the data ends early or the helper failed.
    QImage next();

private:
    PictureLoadLimits m_limits;
    std::unique_ptr<Helper> m_helper;
};

// For tests: the process ids of the helpers now waiting for work.
QList<qint64> idleHelpersForTesting();

} // namespace RasterHelpers
