/*
 * Puts decoding requests on a job board shared with worker threads and brings the results back to
 * the thread that owns the object. Callers change the board's job list under its mutex, and
 * position in that list is the priority: work for the screen goes to the front, neighbours behind
 * it. Results come back as signals through the board's news object, or directly from show when
 * they arrive in time. A timer runs while work is pending to deal with slow decodes and overdue
 * requests. The rules for matching and ordering jobs are in PrefetchPolicy.
 */
#include "browse/prefetcher.h"
#include "browse/jobboard.h"
#include "browse/prefetchpolicy.h"
#include "confined/pictureloader.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

using Clock = PrefetchJob::Clock;

PicturePrefetcher::PicturePrefetcher(qint64 budgetBytes, QObject *parent)
    : QObject(parent), m_board(std::make_shared<JobBoard>(budgetBytes)), m_news(new JobBoardNews(this))
{
    prepareBackgroundDecoding();
    connect(m_news, &JobBoardNews::detailReady, this, &PicturePrefetcher::detailReady);
    connect(m_news, &JobBoardNews::pictureReady, this, &PicturePrefetcher::pictureReady);
    connect(m_news, &JobBoardNews::prescaledReady, this, &PicturePrefetcher::prescaledReady);
    connect(m_news, &JobBoardNews::passedPictureReady, this, &PicturePrefetcher::passedPictureReady);
    // Set without the lock: the board was made by this constructor and nothing else has been given
    // it yet. It comes before the workers are topped up, so the first result already finds its
    // receiver.
    m_board->news = m_news;
    {
        const std::lock_guard lock(m_board->mutex);
        m_board->topUpWorkersLocked();
    }
    // A slow decode or an overdue request is thus noticed up to about 200 ms late.
    m_watch.setInterval(200);
    connect(&m_watch, &QTimer::timeout, this, [this] { watch(); });
}

PicturePrefetcher::~PicturePrefetcher()
{
    // The threads are moved out under the lock but joined after it is released: a worker has to
    // take the same mutex to see stop, so joining inside the block could deadlock.
    std::vector<std::thread> threads;
    std::vector<std::thread::id> decoding;
    {
        const std::lock_guard lock(m_board->mutex);
        m_board->stop = true;
        // A thread detached below may finish after this object is gone; with news null it has
        // nobody to tell.
        m_board->news = nullptr;
        m_board->jobs.clear();
        m_board->screen = ScreenPicture();
        threads = m_board->workers.takeThreads();
        decoding = m_board->workers.busyThreads();
    }
    m_board->wake.notify_all();
    // Idle workers end at once; one inside a decoder is left to end on its own.
    for (std::thread &thread : threads) {
        if (std::find(decoding.begin(), decoding.end(), thread.get_id()) != decoding.end())
            thread.detach();
        else
            thread.join();
    }
}

int PicturePrefetcher::threadsRunning()
{
    return PrefetchWorkers::threadsRunning();
}

void PicturePrefetcher::setDeviceRatio(qreal ratio)
{
    const std::lock_guard lock(m_board->mutex);
    // Zero or a negative ratio falls back to 1 here, whereas want keeps the ratio set before.
    m_board->deviceRatio = ratio > 0 ? ratio : 1;
}

void PicturePrefetcher::setLimits(const PictureLoadLimits &limits)
{
    const std::lock_guard lock(m_board->mutex);
    m_board->limits = limits;
}

qint64 PicturePrefetcher::heldBytes() const
{
    const std::lock_guard lock(m_board->mutex);
    return m_board->budget.held();
}

void PicturePrefetcher::want(const QString &current, const QStringList &neighbours, const ShownSize &shown,
                             qreal devicePixelRatio)
{
    JobBoard &b = *m_board;
    {
        const std::lock_guard lock(b.mutex);
        b.current = current;
        if (devicePixelRatio > 0)
            b.deviceRatio = devicePixelRatio;
        // A ratio of 0 turns prescaling off, as prescaledSize then gives an invalid size; pictures
        // at natural size need none.
        const qreal ratio = shown.isNatural() ? 0 : devicePixelRatio;
        b.keepNeighboursLocked(neighbours, shown, ratio);
        // With neighbours {c, a}, jobs for c get rank 0, those for a rank 1, and jobs for other
        // paths -1, which indexOf returns when nothing matches.
        for (const PrefetchJobPtr &job : b.jobs)
            job->rank = int(neighbours.indexOf(job->path));
        b.budget.fitNeighbours(neighbours);
        b.queueNeighboursLocked(neighbours, shown, ratio);
        b.prescaleNeighboursLocked(neighbours, shown, ratio);
    }
    b.wake.notify_all();
    startWatching();
}

void PicturePrefetcher::wantFirst(const std::shared_ptr<const FolderListing> &listing, int index,
                                  const ShownSize &shown)
{
    JobBoard &b = *m_board;
    {
        const std::lock_guard lock(b.mutex);
        // The path stays empty, since the listing may not have ended; listing and index stand in
        // for it until then.
        auto job = std::make_shared<PrefetchJob>();
        job->listing = listing;
        job->index = index;
        job->forScreen = true;
        job->shown = shown;
        b.jobs.push_front(job);
    }
    b.wake.notify_all();
    startWatching();
}

void PicturePrefetcher::wantDetail(const QString &path, QSize atLeast)
{
    JobBoard &b = *m_board;
    {
        const std::lock_guard lock(b.mutex);
        // Walks a copy of the list, because forget erases from b.jobs and would invalidate the
        // iterators of a loop over it.
        for (const PrefetchJobPtr &job : PrefetchJobs(b.jobs)) {
            if (job->kind != PrefetchJob::Decode || job->path != path || !job->forScreen
                || job->state == PrefetchJob::Done || job->reportFailure)
                continue;
            // Both sides must be covered: a pending 2000x1500 serves a request for 1600x1200, but
            // not one for 1600x1600. A smaller decode still queued is replaced; one already
            // running is left to finish.
            if (job->atLeast.width() >= atLeast.width() && job->atLeast.height() >= atLeast.height())
                return; // already on its way
            if (job->state == PrefetchJob::Queued)
                forget(b.jobs, job);
        }
        auto job = std::make_shared<PrefetchJob>();
        job->path = path;
        job->forScreen = true;
        job->atLeast = atLeast;
        job->shown = ShownSize::exactly(atLeast);
        b.jobs.push_front(job);
    }
    b.wake.notify_all();
    startWatching();
}

void PicturePrefetcher::wantPrescaled(const QString &path, const FileStamp &stamp, const QImage &picture, QSize size)
{
    // Returns before anything is queued, so no prescaledReady follows such a call.
    if (picture.isNull() || size.isEmpty())
        return;
    {
        const std::lock_guard lock(m_board->mutex);
        m_board->queuePrescaleLocked(path, stamp, picture, size, -1, true);
    }
    startWatching();
}

ScreenPicture PicturePrefetcher::show(const QString &path, const FileStamp &stamp, const ShownSize &shown,
                                      std::chrono::milliseconds patience)
{
    // Taken before the lock, so time spent waiting for the mutex counts against patience too.
    const Clock::time_point deadline = Clock::now() + patience;
    JobBoard &b = *m_board;
    std::unique_lock lock(b.mutex);
    const quint64 ticket = b.askLocked(path, stamp, shown);
    const auto held = std::find_if(b.jobs.begin(), b.jobs.end(), [&](const PrefetchJobPtr &j) {
        return PrefetchPolicy::usable(*j, path, stamp, shown);
    });
    // A held picture completes the request on the spot, with no job queued.
    if (held != b.jobs.end()) {
        b.screen.done = true;
        b.screen.picture = (*held)->picture;
        return b.screen;
    }
    b.decodeForScreenLocked(path, shown, ticket);
    startWatching();
    // The wait releases the mutex, which lets a worker store the result. On timeout the request
    // stays open, and the value returned has done false and the ticket to match with pictureReady
    // later.
    b.finished.wait_until(lock, deadline, [&] { return b.screen.ticket != ticket || b.screen.done; });
    if (b.screen.ticket != ticket)
        return ScreenPicture();
    return b.screen;
}

ScreenPicture PicturePrefetcher::shownPicture(quint64 ticket) const
{
    const std::lock_guard lock(m_board->mutex);
    // A cleared ScreenPicture has ticket 0 as well, so 0 must be refused before comparing.
    if (ticket == 0 || m_board->screen.ticket != ticket)
        return ScreenPicture();
    return m_board->screen;
}

void PicturePrefetcher::dropShow()
{
    const std::lock_guard lock(m_board->mutex);
    m_board->dropScreenLocked();
}

LoadedPicture PicturePrefetcher::take(const QString &path, const FileStamp &stamp, const ShownSize &shown) const
{
    const JobBoard &b = *m_board;
    const std::lock_guard lock(b.mutex);
    // The picture is copied out and its job stays in the list, so the same picture can be taken
    // again.
    const auto ready = std::find_if(b.jobs.begin(), b.jobs.end(), [&](const PrefetchJobPtr &j) {
        return PrefetchPolicy::usable(*j, path, stamp, shown);
    });
    return ready != b.jobs.end() ? (*ready)->picture : LoadedPicture();
}

bool PicturePrefetcher::idle() const
{
    const JobBoard &b = *m_board;
    const std::lock_guard lock(b.mutex);
    // News on its way counts as work, otherwise there would be a gap between a job turning Done
    // and its signal arriving.
    return b.pendingNews == 0 && std::none_of(b.jobs.begin(), b.jobs.end(), [](const PrefetchJobPtr &j) {
               return j->state != PrefetchJob::Done;
           });
}

void PicturePrefetcher::startWatching()
{
    // Not restarted: steps in quick succession must not keep putting the watch off.
    if (!m_watch.isActive())
        m_watch.start();
}

void PicturePrefetcher::watch()
{
    JobBoard &b = *m_board;
    quint64 givenUp = 0;
    bool busy = false;
    // Filled under the lock and joined after it, so the board is not blocked while these threads
    // finish.
    std::vector<std::thread> ending;
    {
        const std::lock_guard lock(b.mutex);
        const Clock::time_point now = Clock::now();
        ending = b.workers.watch(now, b.workerRound());
        givenUp = b.giveUpScreenLocked(now);
        // Finished jobs that merely hold pictures do not keep the timer going; the next request
        // starts it again through startWatching.
        busy = !b.workers.running().empty() || b.screenPending()
               || std::any_of(b.jobs.begin(), b.jobs.end(),
                              [](const PrefetchJobPtr &j) { return j->state == PrefetchJob::Queued; });
    }
    // Workers that were one too many, on their way out.
    for (std::thread &thread : ending)
        thread.join();
    if (!busy)
        m_watch.stop();
    // Told from the event loop rather than from here, as the news of a decode are: the box it
    // brings must not hold up the watch.
    if (givenUp)
        QMetaObject::invokeMethod(this, [this, givenUp] { emit pictureReady(givenUp); }, Qt::QueuedConnection);
}

