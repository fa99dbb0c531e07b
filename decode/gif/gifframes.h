#pragma once
#include <QByteArray>
#include <QList>

// What Qt's GIF reader does not tell reliably: each frame's own delay (it reads ahead and
// reports the next one's) and how often the animation repeats, from a walk over the file's blocks.
struct GifFrames {
    QList<int> delays; // one per frame, in milliseconds, as stored
    int repeats = 0;   // after the first time; -1 for ever
    // Walks data; false, leaving nothing, when it is no GIF or holds no frame.
    bool read(const QByteArray &data);
};
