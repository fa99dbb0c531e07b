#pragma once
#include "browse/memorybudget.h"
#include "browse/prefetchjob.h"
#include "browse/prefetchworkers.h"

#include <QObject>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The job board: what the prefetcher (browse/prefetcher.h) and its workers share, and the news it
// has for the prefetcher.

// What the job board tells the prefetcher, on the prefetcher's thread; the prefetcher passes each
// on as its own signal (browse/prefetcher.h).
class JobBoardNews : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void detailReady(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);
    void pictureReady(quint64 ticket);
    void prescaledReady(const QString &path, const FileStamp &stamp, qint64 sourceKey, const QImage &prescaled);
    void passedPictureReady(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);
};

// What the prefetcher and its workers share, under one lock: the jobs queued, running and done
// (the pictures held), the request for the screen, the memory budget and the workers. Each worker
// keeps the board alive, so one left inside a decoder when the prefetcher goes touches nothing
// that is gone. What is named ...Locked is called with the lock held.
struct JobBoard : std::enable_shared_from_this<JobBoard> {
    explicit JobBoard(qint64 budgetBytes) : budget(budgetBytes, jobs, current) {}

    PictureLoadLimits limits;
    qreal deviceRatio = 1;
    QString current; // the picture on screen
    mutable std::mutex mutex;
    std::condition_variable wake;     // the workers: a job or the end
    std::condition_variable finished; // show(): a job done
    PrefetchJobs jobs;
    MemoryBudget budget;
    PrefetchWorkers workers;
    int pendingNews = 0;
    bool stop = false;
    JobBoardNews *news = nullptr; // null once the prefetcher has gone
    // The request for the screen.
    quint64 lastTicket = 0;
    ScreenPicture screen;
    ShownSize screenShown;
    PrefetchJob::Clock::time_point screenAsked;
    bool screenAfterPause = true; // ... a while after the request before it, not in a run of steps
    PrefetchJob::Clock::time_point prescalingFrom; // no prescale is begun before

    bool screenPending() const { return screen.ticket != 0 && !screen.done; }
    // What each worker thread runs: it keeps the board alive as long as it runs.
    std::function<void()> workerRound()
    {
        return [self = shared_from_this()]() mutable { work(std::move(self)); };
    }
    void topUpWorkersLocked() { workers.topUp(workerRound()); }

    // The request for the screen.
    quint64 askLocked(const QString &path, const FileStamp &stamp, const ShownSize &shown);
    void hurryPrescaleLocked(const QString &path);
    void decodeForScreenLocked(const QString &path, const ShownSize &shown, quint64 ticket);
    void queueScreenLocked();
    void dropScreenLocked();
    quint64 settleScreenLocked(const PrefetchJob &job, bool failed, const QString &failure);
    quint64 giveUpScreenLocked(PrefetchJob::Clock::time_point now);

    // The neighbours the view asks for.
    void keepNeighboursLocked(const QStringList &neighbours, const ShownSize &shown, qreal ratio);
    void queueNeighboursLocked(const QStringList &neighbours, const ShownSize &shown, qreal ratio);
    void prescaleNeighboursLocked(const QStringList &neighbours, const ShownSize &shown, qreal ratio);
    void queueFirstNeighboursLocked(const PrefetchJob &first, const QStringList &names);

    // A worker's round.
    static void work(std::shared_ptr<JobBoard> self);
    PrefetchJobPtr waitForJobLocked(std::unique_lock<std::mutex> &lock);
    void decodeLocked(std::unique_lock<std::mutex> &lock, const PrefetchJobPtr &job);
    void prescaleLocked(std::unique_lock<std::mutex> &lock, const PrefetchJobPtr &job);
    struct Order;
    struct Outcome;
    Order orderLocked(const PrefetchJob &job) const;
    void finishLocked(const PrefetchJobPtr &job, Outcome outcome, const QString &path);
    void finishPrescaleLocked(const PrefetchJobPtr &job, QImage prescaled);

    // Prescales for the view.
    void queuePrescaleOfLocked(const PrefetchJobPtr &decoded, QSize size, bool urgent);
    void queuePrescaleLocked(const QString &path, const FileStamp &stamp, const QImage &picture, QSize size, int rank,
                             bool urgent);

    // News for the prefetcher, on its own thread, unless it has gone; pendingNews counts the news
    // on their way.
    template <typename Tell>
    void postNewsLocked(Tell tell);
    void tellOwnerLocked(const QString &path, quint64 ready, const LoadedPicture &detail, const FileStamp &stamp);
};

template <typename Tell>
void JobBoard::postNewsLocked(Tell tell)
{
    JobBoardNews *to = news;
    if (!to)
        return;
    ++pendingNews;
    QMetaObject::invokeMethod(
        to,
        [self = shared_from_this(), to, tell = std::move(tell)] {
            {
                const std::lock_guard lock(self->mutex);
                --self->pendingNews;
            }
            tell(to);
        },
        Qt::QueuedConnection);
}
