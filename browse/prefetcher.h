#pragma once
#include "browse/prefetchjob.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

class FolderListing;
class JobBoardNews;
struct JobBoard;

// The one owner of decoded pictures. Decodes the picture to be shown, and those next to it so
// that a step finds its picture ready, on worker threads of its own (browse/prefetchworkers.h);
// steps faster than one decode keep both cores busy. Holds at most a memory budget of pictures
// decoded ahead (browse/memorybudget.h), in the order of browse/prefetchpolicy.h. The GUI thread
// never waits for a decode longer than it asks to: a decode that is slow (a hostile file, a
// decoder that loops) gets a worker added beside it, is given up after the time limit, and is
// left to end on its own, also when the window goes.
class PicturePrefetcher : public QObject {
    Q_OBJECT
public:
    explicit PicturePrefetcher(qint64 budgetBytes, QObject *parent = nullptr);
    // Waits for no decode: idle workers end at once, one inside a decoder is left to end on its
    // own and touches nothing of this object.
    ~PicturePrefetcher() override;

    // The picture on screen is current; neighbours are decoded in this order for a view that
    // shows a picture at shown.of(natural). Anything else held or queued is dropped. With a
    // device pixel ratio, a neighbour that the view paints smaller than decoded is also prescaled
    // to the device pixels it will be painted at (LoadedPicture::prescaled), held with it; one
    // prescaled to another size goes.
    void want(const QString &current, const QStringList &neighbours, const ShownSize &shown,
              qreal devicePixelRatio = 0);
    // Decodes the picture at index in the listing, about to be shown, ahead of everything else
    // and outside the budget, once the listing has ended; the pictures the first steps would
    // show are decoded right after it, as want would decode them.
    void wantFirst(const std::shared_ptr<const FolderListing> &listing, int index, const ShownSize &shown);
    // Decodes the picture on screen again, ahead of everything else, with detail enough to be
    // shown at atLeast (for a zoom, the keep-size mode or a larger window).
    void wantDetail(const QString &path, QSize atLeast);
    // Prescales picture, the one on screen decoded from the file as stamp describes it, to exactly
    // size device pixels (view/prescale.h), behind the decodes for the screen and for the next
    // step, ahead of the other neighbours; told by prescaledReady and held with the picture.
    // Replaces a prescale of the file asked for before and not yet begun.
    void wantPrescaled(const QString &path, const FileStamp &stamp, const QImage &picture, QSize size);
    // The picture to show, from the file as stamp describes it, with enough detail for shown:
    // one held already, or decoded ahead of everything else (a decode of it under way is taken
    // over), failing in the decoder's own words. Waits at most patience; a request not done by
    // then is told of by pictureReady. A new request replaces the one before, whose news never
    // come.
    ScreenPicture show(const QString &path, const FileStamp &stamp, const ShownSize &shown,
                       std::chrono::milliseconds patience);
    // The request with that ticket as it stands; never done for one that was replaced.
    ScreenPicture shownPicture(quint64 ticket) const;
    // Forgets the request for the screen: its news never come.
    void dropShow();
    // A picture held, decoded from the file as stamp describes it, with enough detail for
    // shown; null when there is none. Never waits.
    LoadedPicture take(const QString &path, const FileStamp &stamp, const ShownSize &shown) const;
    // Nothing queued, nothing being decoded and no news on its way to the GUI thread.
    bool idle() const;
    qint64 heldBytes() const;
    void setLimits(const PictureLoadLimits &limits);
    // Device pixels per pixel of the screen the view is on: pictures are decoded with detail
    // enough for them. Also told by want.
    void setDeviceRatio(qreal ratio);
    // Worker threads of every prefetcher that have not ended yet, also those of prefetchers
    // gone, left to end on their own.
    static int threadsRunning();

signals:
    // The picture on screen, decoded again with the detail wantDetail asked for. It is held
    // from now on, in place of what else was held of the file.
    void detailReady(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);
    // The request with this ticket is done: shownPicture tells how.
    void pictureReady(quint64 ticket);
    // The picture on screen (or the one asked for last) prescaled as wantPrescaled or want asked;
    // sourceKey is the cache key of the picture it was prescaled from.
    void prescaledReady(const QString &path, const FileStamp &stamp, qint64 sourceKey, const QImage &prescaled);
    // A picture asked for the screen by a request that a later one replaced while it was
    // decoded, done while the later one is still on its way.
    void passedPictureReady(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);

private:
    // Every little while as long as anything is decoded: a worker stuck in a slow decode gets
    // another beside it, and a request for the screen past the time limit is given up.
    void startWatching();
    void watch();

    std::shared_ptr<JobBoard> m_board; // browse/jobboard.h
    QTimer m_watch;
    JobBoardNews *m_news;
};
