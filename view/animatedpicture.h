#pragma once
#include "confined/helperpool.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

// The frames of an animated picture, one after another, each with the time it stays, in the
// display's colours. The frames are decoded in a confined helper, as the still GIF is. Of the kinds shown only GIF animates: Qt's PNG reader gives no frames of an
// animated PNG, and the pages of a TIFF are no animation.
class AnimatedPicture {
public:
    AnimatedPicture() = default;
    ~AnimatedPicture();
    AnimatedPicture(const AnimatedPicture &) = delete;
    AnimatedPicture &operator=(const AnimatedPicture &) = delete;

    // Reads the file's frame list; false, holding nothing, for a still picture, a kind that does
    // not animate, or a file that cannot be read.
    bool open(const QString &path);

    int frameCount() const { return int(m_delays.size()); }
    // How often the whole animation plays after the first time; -1 for ever.
    int repeats() const { return m_repeats; }
    // How long frame index stays, in milliseconds; a delay under 20 ms counts as 100 ms, as in
    // web browsers, since such files mean "as fast as you can" and were made for them.
    int delay(int index) const;

    // The next frame, the first one after the last; its index is set. Null when the file's data
    // ends early.
    QImage next(int *index);

    static constexpr int kShortestDelayMs = 20;
    static constexpr int kStandInDelayMs = 100;

private:
    void close();

    int m_file = -1; // the file's bytes as read, in a memory file the helper reads again each lap
    HelperPool::FrameReader m_frames;
    bool m_started = false;
    QList<int> m_delays; // as stored, in milliseconds
    int m_repeats = 0;
    int m_next = 0;
};
