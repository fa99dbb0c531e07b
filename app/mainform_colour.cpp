#include "app/mainform.h"

#include "view/picturewidget.h"

void Tmainform::displayColoursChanged()
{
    // Everything decoded was converted for the old display: what was decoded ahead, and the
    // picture on screen as its request holds it, unless a step still waits for its picture.
    // That one replaces the picture on screen soon; asking again would drop it.
    const bool stepWaiting = m_pendingPicture != 0;
    if (!stepWaiting) {
        m_pendingRecolour = 0;
        prefetcher->dropShow();
    }
    prefetcher->want(QString(), {}, shownSize());
    const QString path = m_shownPath;
    if (!stepWaiting && !path.isEmpty() && Image->hasPicture() && FileStamp::of(path) == m_shownStamp) {
        // Decoded with the detail it has now, on a worker so the window never waits for it.
        const QSize shown = Image->size();
        const ScreenPicture picture =
            prefetcher->show(path, m_shownStamp, ShownSize::exactly(shown), std::chrono::milliseconds::zero());
        m_pendingRecolour = picture.done ? 0 : picture.ticket;
        if (picture.done)
            recolourArrived(picture);
    }
    schedulePrefetch();
}

void Tmainform::recolourArrived(const ScreenPicture &picture)
{
    // A failure keeps the old colours until the picture is shown again: it could be shown a
    // moment ago. The layout, the labels and the natural size stay.
    if (picture.failed || picture.path != m_shownPath || !(picture.stamp == m_shownStamp)
        || picture.picture.natural != Image->naturalSize())
        return;
    Image->setPicture(picture.picture.image, picture.picture.natural);
    Image->takePrescaledWhenItComes();
    Image->playFrames(picture.path);
    // A zoom while it was decoded may want more detail than it brings.
    ensureDetail();
    ensurePrescaled();
}
