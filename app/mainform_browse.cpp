#include "app/mainform.h"

#include "browse/folderlisting.h"
#include "browse/folderrules.h"
#include "browse/picturelist.h"
#include "browse/stepping.h"
#include "platform/commands.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/integertext.h"
#include "platform/nativepath.h"
#include "platform/plaintext.h"
#include "picture/picturekinds.h"
#include "confined/pictureloader.h"
#include "view/picturewidget.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

namespace {
// How long a step waits for its picture before the window goes on and the picture follows.
// On two busy cores a 24-megapixel JPEG decodes in 0.05 s for a 1000 x 700 view and in 0.8 s in
// full, a 6000 x 4000 PNG in 0.7 to 1.1 s: nearly every picture is still shown before the step
// returns, and no file keeps the window from answering for longer than this.
constexpr std::chrono::milliseconds kShowPatience{1000};


bool folderExists(const QString &path)
{
    return NativePath::isDir(path);
}
} // namespace

void Tmainform::OpenFolder(const QString &path)
{
    Dir = path;
    if (Dir.isEmpty())
        return;
    if (!folderExists(Dir)) {
        dialogs().information(QStringLiteral("Mappen blev ikke fundet!"));
        return;
    }
    // At start the folder was listed while the window was built.
    const bool listed = m_startListing && m_startListing->folder() == Dir;
    QStringList names = listed ? m_startListing->names() : listPictureFiles(Dir);
    m_startListing.reset();
    pictures->reset(std::move(names));
    Antal = pictures->count();
    Nummer = -1;
    schedulePrefetch();
    setWindowTitle(QStringLiteral("Vismora: ") + asWindowTitle(Dir));
}

void Tmainform::ShowPicture(int index)
{
    if (pictures->count() == 0 || index < 0 || index >= pictures->count())
        return;
    Nummer = index;
    filListe->selectByProgram(index);
    schedulePrefetch();
    const QString path = Dir + QLatin1Char('/') + pictures->name(index);
    const FileStamp stamp = FileStamp::of(path);
    if (stamp.isFile()) {
        // Decoded on a worker, so that no file can freeze the window. An ordinary picture is
        // done within the wait and shown before this returns; a slow one comes in later by
        // pictureArrived, unless another has been asked for meanwhile.
        // A held key repeats quicker than pictures decode: were each repeat to wait for its
        // picture, the repeats queued behind would wait in turn, and the picture of the last
        // would come seconds after the key was let go. So do keys pressed while the step before
        // waited. Their pictures come as they are decoded. The picture start-up shows has been
        // decoding while the window was built; the window goes up once it is shown (or its
        // error box answered), or after the same wait, with the picture to follow.
        const bool queuedKey = m_keyPressedAt > m_waitedKeyPressedAt && m_waitedKeyPressedAt != 0
                               && m_keyPressedAt - m_waitedKeyPressedAt < quint64(m_waitedMs);
        prefetcher->setDeviceRatio(Image->devicePixelRatioF());
        QElapsedTimer waiting;
        waiting.start();
        const ScreenPicture picture = prefetcher->show(
            path, stamp, shownSize(),
            m_keyRepeats || queuedKey ? std::chrono::milliseconds(0) : kShowPatience);
        if (m_keyPressedAt > m_waitedKeyPressedAt && !queuedKey && !m_keyRepeats) {
            m_waitedKeyPressedAt = m_keyPressedAt;
            m_waitedMs = waiting.elapsed();
        }
        m_pendingPicture = picture.done ? 0 : picture.ticket;
        m_pendingRecolour = 0;
        if (picture.done)
            applyPicture(picture);
    } else {
        dropPendingPicture();
        stopSlideshow();
        dialogs().information(QStringLiteral("Filen kunne ikke findes eller vises!"));
        w = Image->naturalSize().width();
        h = Image->naturalSize().height();
    }
}

void Tmainform::applyPicture(const ScreenPicture &picture)
{
    if (picture.failed)
        throw PictureError(picture.failure);
    m_shownPath = picture.path;
    m_shownStamp = picture.stamp;
    Image->setPicture(picture.picture.image, picture.picture.natural, picture.picture.prescaled);
    Image->playFrames(picture.path);
    w = Image->naturalSize().width();
    h = Image->naturalSize().height();
    opLabel->setText(QStringLiteral("Bredde: %1 Højde: %2").arg(w).arg(h));
    LayoutPicture();
    // On screen from here rather than from the event loop's next pass, which a step would wait
    // a millisecond for.
    if (Image->isVisible())
        Image->repaint();
}

void Tmainform::pictureArrived(quint64 ticket)
{
    if (ticket == 0 || (ticket != m_pendingPicture && ticket != m_pendingRecolour))
        return;
    const ScreenPicture picture = prefetcher->shownPicture(ticket);
    if (!picture.done)
        return;
    if (ticket == m_pendingRecolour) {
        m_pendingRecolour = 0;
        recolourArrived(picture);
        return;
    }
    m_pendingPicture = 0;
    applyPicture(picture);
}

void Tmainform::passedPictureArrived(const QString &path, const FileStamp &stamp, const LoadedPicture &picture)
{
    // Of the steps of a held key: shown until the picture of the last step comes.
    if (m_pendingPicture == 0 || path == m_shownPath || !path.startsWith(Dir + QLatin1Char('/')))
        return;
    ScreenPicture passed;
    passed.done = true;
    passed.picture = picture;
    passed.path = path;
    passed.stamp = stamp;
    applyPicture(passed);
}

void Tmainform::dropPendingPicture()
{
    m_pendingPicture = 0;
    m_pendingRecolour = 0;
    prefetcher->dropShow();
}

void Tmainform::schedulePrefetch()
{
    // After the handler has run, so that the picture on screen is never kept waiting.
    m_prefetchSoon.start();
}

void Tmainform::prefetchNeighbours()
{
    const int count = pictures->count();
    auto pathOf = [this](int i) { return Dir + QLatin1Char('/') + pictures->name(i); };
    auto ticked = [this](int i) { return pictures->ticked(i); };
    const QString current = Nummer >= 0 && Nummer < count ? pathOf(Nummer) : QString();
    QStringList neighbours;
    // Forward is also the slideshow's tick.
    for (const int n : stepNeighbours(Nummer, Antal, m_steppingForward, ticked))
        if (n < count)
            neighbours.append(pathOf(n));
    prefetcher->want(current, neighbours, shownSize(), Image->devicePixelRatioF());
    ensurePrescaled();
}

void Tmainform::detailArrived(const QString &path, const FileStamp &stamp, const LoadedPicture &better)
{
    const QImage &decoded = Image->picture();
    if (path != m_shownPath || !(stamp == m_shownStamp) || decoded.isNull() || decoded.size() == Image->naturalSize())
        return;
    if (better.natural == Image->naturalSize() && better.image.width() > decoded.width()) {
        Image->setPicture(better.image, better.natural);
        Image->takePrescaledWhenItComes();
        ensurePrescaled();
    }
}

void Tmainform::prescaledArrived(const QString &path, const FileStamp &stamp, qint64 sourceKey,
                                 const QImage &prescaled)
{
    // Of use only for the picture on screen as it is now, at the size it has now.
    if (path != m_shownPath || !(stamp == m_shownStamp) || Image->picture().cacheKey() != sourceKey
        || prescaled.size() != Image->deviceSize())
        return;
    Image->setPrescaled(prescaled);
}

void Tmainform::StepPicture(bool forward)
{
    if (slideshowRuns() || pictures->count() == 0)
        return;
    // With every entry unticked there is nothing to step to: the step does nothing.
    const int next = findTicked(Nummer, Antal, forward, [this](int i) { return pictures->ticked(i); });
    if (next < 0)
        return;
    Nummer = next;
    m_steppingForward = forward;
    ShowPicture(Nummer);
}

void Tmainform::filListeClick()
{
    ShowPicture(filListe->selectedRow());
}

void Tmainform::AnextUpdate()
{
    Anext->setEnabled(!slideshowRuns() && pictures->count() > 0);
}

void Tmainform::ApriorUpdate()
{
    Aprior->setEnabled(!slideshowRuns() && pictures->count() > 0);
}

void Tmainform::WMDropFiles(const QStringList &paths)
{
    for (const QString &dropped : paths) {
        const QString path = FolderRules::cutDroppedPath(dropped);
        if (!FolderRules::extension(path).isEmpty()) {
            const QString folder = FolderRules::folderWithSeparator(path);
            if (folderExists(folder))
                OpenFolder(folder);
        } else if (folderExists(path)) {
            OpenFolder(path);
        }
    }
}

void Tmainform::AmappeExecute()
{
    const QString chosen = dialogs().openFile(this, openDialogFilter(), 1, QStringLiteral("jpg"), Dir);
    if (!NativePath::isFile(chosen))
        return;
    const QString folder = FolderRules::folderWithoutSeparator(chosen);
    if (folderExists(folder)) {
        OpenFolder(folder);
        ShowPicture(0);
    }
}

void Tmainform::stopSlideshow()
{
    Ashow->setText(QStringLiteral("Start diasshow"));
    Timer.setEnabled(false);
    flytPanel->setEnabled(true);
    ZoomBar->setEnabled(true);
}

void Tmainform::AshowExecute()
{
    if (slideshowRuns()) {
        stopSlideshow();
        return;
    }
    const qint64 seconds = parseInteger(Edit->text());
    Timer.setInterval(seconds * 1000);
    Ashow->setText(QStringLiteral("Stop diasshow"));
    Timer.setEnabled(true);
    flytPanel->setEnabled(false);
    ZoomBar->setEnabled(false);
}

void Tmainform::AshowUpdate()
{
    Ashow->setEnabled(Antal > 1);
}

void Tmainform::TimerTimer()
{
    // An empty list or no ticked entry: the tick has nothing to show and does nothing.
    const int next = findTicked(Nummer, Antal, true, [this](int i) { return pictures->ticked(i); });
    if (next < 0)
        return;
    Nummer = next;
    m_steppingForward = true;
    ShowPicture(Nummer);
}
