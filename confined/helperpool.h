#pragma once
#include "confined/reply.h"
#include "picture/loadedpicture.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

// Every raster picture is decoded in a confined helper process (confined/rastermain.cpp), kept
// warm between pictures: a file that takes over a decoder there reaches nothing of the user's,
// and one that loops or asks for gigabytes is stopped by the process's limits or killed after the
// decode time limit. A helper dies with the viewer, starts with an empty environment, and
// whatever it prints reaches the viewer's standard error as printable text only.
namespace HelperPool {

// Starts a helper now, so that the first picture finds one ready: call it first thing, before
// the application object, and the helper loads its libraries beside the viewer's.
void warmUp();

// Decodes the picture in the open file as decodeAnswer does (reduced for the size shown where
// the kind's decoder can), in a helper process, and gives the pixels mapped from the sealed
// memory the helper wrote them into, with their profile. Raises PictureError with the decoder's
// words, or with the loader's own when the helper fails, answers what it may not, is killed or
// takes longer than limits.decodeTimeoutMs. A null picture where the helper decoded nothing
// (larger than maxBytes). Safe to call from several threads at once: each decode has a helper of
// its own.
PictureAnswer decode(int file, const QByteArray &format, const PictureLoadLimits &limits, const ShownSize &shown,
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

    // Reads from the first frame of the GIF in file (a sealed memory file the helper gets a copy
    // of) again, and gives its frame list; nothing when no helper could take it or the file
    // holds no animation.
    std::optional<HelperReply::FrameList> start(int file);
    // The next frame, as stored; null when the data ends early or the helper failed.
    QImage next();

private:
    PictureLoadLimits m_limits;
    std::unique_ptr<Helper> m_helper;
};

// For tests: the process ids of the helpers now waiting for work.
QList<qint64> idleHelpersForTesting();
// For tests: the program started in place of the raster helper, the arguments given before the
// helper's own; an empty program restores the real helper. Lets go of the helpers waiting.
void setProgramForTesting(const QString &program, const QStringList &arguments = {});

} // namespace HelperPool
