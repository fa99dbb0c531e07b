#include "app/mainform.h"

#include "platform/errors.h"
#include "platform/pictureloader.h"
#include "view/picturewidget.h"

void Tmainform::displayColoursChanged()
{
    // Everything decoded ahead was converted for the old display.
    prefetcher->want(QString(), {}, shownSize());
    const QString path = m_shownPath;
    if (!path.isEmpty() && Image->hasPicture() && FileStamp::of(path) == m_shownStamp) {
        // Decoded with the detail it has now; the layout, the labels and the natural size stay.
        const QSize shown = Image->size();
        try {
            LoadedPicture picture = loadPictureForView(path, [shown](QSize) { return shown; });
            if (picture.natural == Image->naturalSize()) {
                Image->setPicture(std::move(picture.image), picture.natural);
                Image->playFrames(path);
                prefetcher->keep(path, m_shownStamp, LoadedPicture{Image->picture(), Image->naturalSize()});
            }
        } catch (const PictureError &) {
            // It could be shown a moment ago; until it is shown again it keeps the old colours.
        }
    }
    schedulePrefetch();
}
