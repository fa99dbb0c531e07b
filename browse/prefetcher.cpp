#include "browse/prefetcher.h"
#include "browse/folderlisting.h"
#include "browse/memorybudget.h"
#include "browse/prefetchpolicy.h"
#include "browse/prefetchworkers.h"
#include "platform/errors.h"
#include "view/prescale.h"

#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Clock = PrefetchJob::Clock;

// Prescales wait while a step waits for its picture, and until the steps pause for this long. In
// a quick run of steps (a held key repeats some 30 times a second) the next picture is shown
// before a prescaled one would be looked at, and a prescale, which runs on both cores, would hold
// up the decodes the next steps wait for.
constexpr std::chrono::milliseconds kPrescalingAfterSteps{100};

qint64 bytesOfPrescaled(QSize size)
{
    return qint64(size.width()) * size.height() * 4;
}

// What a worker needs of a job to decode it outside the lock, and what the decode gave.
struct Order {
    QString path;
    ShownSize shown;
    std::shared_ptr<const FolderListing> listing;
    int index = -1;
    bool reportFailure = false;
    PictureLoadLimits limits;
    qint64 room = 0;
};
struct Outcome {
    LoadedPicture picture;
    FileStamp stamp;
    bool failed = false;
    QString failure;
    bool changed = false;
};

Outcome decode(const Order &order)
{
    Outcome outcome;
    outcome.stamp = FileStamp::of(order.path);
    try {
        if (order.reportFailure) {
            outcome.picture = loadPictureForView(order.path, order.shown, order.limits);
        } else if (outcome.stamp.isFile() && order.room > 0) {
            outcome.picture = decodeInBackground(order.path, order.shown, order.room, order.limits);
        }
    } catch (const VismoraError &e) {
        outcome.failed = true;
        outcome.failure = e.message();
    } catch (const std::exception &e) {
        outcome.failed = true;
        outcome.failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        outcome.failed = true;
        outcome.failure = QStringLiteral("The picture could not be decoded");
    }
    if (outcome.failed)
        outcome.picture = {};
    // Changed while it was read: what was read is not held. Shown all the same, as a
    // decode on demand would have shown it, when it was decoded for the screen.
    outcome.changed = !(FileStamp::of(order.path) == outcome.stamp);
    if (outcome.changed && !order.reportFailure)
        outcome.picture = {};
    return outcome;
}

} // namespace

struct PicturePrefetcher::JobBoard : std::enable_shared_from_this<JobBoard> {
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
    PicturePrefetcher *owner = nullptr; // null once it is gone
    // The request for the screen.
    quint64 lastTicket = 0;
    ScreenPicture screen;
    ShownSize screenShown;
    Clock::time_point screenAsked;
    bool screenAfterPause = true; // ... a while after the request before it, not in a run of steps
    Clock::time_point prescalingFrom; // no prescale is begun before

    bool screenPending() const { return screen.ticket != 0 && !screen.done; }
    void topUpWorkersLocked()
    {
        workers.topUp([self = shared_from_this()]() mutable { work(std::move(self)); });
    }

    // The request for the screen.
    quint64 askLocked(const QString &path, const FileStamp &stamp, const ShownSize &shown);
    void hurryPrescaleLocked(const QString &path);
    void decodeForScreenLocked(const QString &path, const ShownSize &shown, quint64 ticket);
    void queueScreenLocked();
    void dropScreenLocked();
    quint64 settleScreenLocked(const PrefetchJob &job, bool failed, const QString &failure);
    quint64 giveUpScreenLocked(Clock::time_point now);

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
    Order orderLocked(const PrefetchJob &job) const;
    void finishLocked(const PrefetchJobPtr &job, Outcome outcome, const QString &path);
    void finishPrescaleLocked(const PrefetchJobPtr &job, QImage prescaled);

    // Prescales for the view.
    void queuePrescaleOfLocked(const PrefetchJobPtr &decoded, QSize size, bool urgent);
    void queuePrescaleLocked(const QString &path, const FileStamp &stamp, const QImage &picture, QSize size, int rank,
                             bool urgent);

    // News for the owner, on its own thread, unless it is gone; idle() counts the news on their way.
    template <typename Tell>
    void postNewsLocked(Tell tell);
    void tellOwnerLocked(const QString &path, quint64 ready, const LoadedPicture &detail, const FileStamp &stamp);
};

template <typename Tell>
void PicturePrefetcher::JobBoard::postNewsLocked(Tell tell)
{
    PicturePrefetcher *receiver = owner;
    if (!receiver)
        return;
    ++pendingNews;
    QMetaObject::invokeMethod(
        receiver,
        [receiver, tell = std::move(tell)] {
            {
                const std::lock_guard news(receiver->m_board->mutex);
                --receiver->m_board->pendingNews;
            }
            tell(receiver);
        },
        Qt::QueuedConnection);
}

PicturePrefetcher::PicturePrefetcher(qint64 budgetBytes, QObject *parent)
    : QObject(parent), m_board(std::make_shared<JobBoard>(budgetBytes))
{
    prepareBackgroundDecoding();
    m_board->owner = this;
    {
        const std::lock_guard lock(m_board->mutex);
        m_board->topUpWorkersLocked();
    }
    m_watch.setInterval(200);
    connect(&m_watch, &QTimer::timeout, this, [this] { watch(); });
}

PicturePrefetcher::~PicturePrefetcher()
{
    std::vector<std::thread> threads;
    std::vector<std::thread::id> decoding;
    {
        const std::lock_guard lock(m_board->mutex);
        m_board->stop = true;
        m_board->owner = nullptr;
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
        const qreal ratio = shown.isNatural() ? 0 : devicePixelRatio;
        b.keepNeighboursLocked(neighbours, shown, ratio);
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
        for (const PrefetchJobPtr &job : PrefetchJobs(b.jobs)) {
            if (job->kind != PrefetchJob::Decode || job->path != path || !job->forScreen
                || job->state == PrefetchJob::Done || job->reportFailure)
                continue;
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
    const Clock::time_point deadline = Clock::now() + patience;
    JobBoard &b = *m_board;
    std::unique_lock lock(b.mutex);
    const quint64 ticket = b.askLocked(path, stamp, shown);
    const auto held = std::find_if(b.jobs.begin(), b.jobs.end(), [&](const PrefetchJobPtr &j) {
        return PrefetchPolicy::usable(*j, path, stamp, shown);
    });
    if (held != b.jobs.end()) {
        b.screen.done = true;
        b.screen.picture = (*held)->picture;
        return b.screen;
    }
    b.decodeForScreenLocked(path, shown, ticket);
    startWatching();
    b.finished.wait_until(lock, deadline, [&] { return b.screen.ticket != ticket || b.screen.done; });
    if (b.screen.ticket != ticket)
        return ScreenPicture();
    return b.screen;
}

ScreenPicture PicturePrefetcher::shownPicture(quint64 ticket) const
{
    const std::lock_guard lock(m_board->mutex);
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
    const auto ready = std::find_if(b.jobs.begin(), b.jobs.end(), [&](const PrefetchJobPtr &j) {
        return PrefetchPolicy::usable(*j, path, stamp, shown);
    });
    return ready != b.jobs.end() ? (*ready)->picture : LoadedPicture();
}

bool PicturePrefetcher::idle() const
{
    const JobBoard &b = *m_board;
    const std::lock_guard lock(b.mutex);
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
    std::vector<std::thread> ending;
    {
        const std::lock_guard lock(b.mutex);
        const Clock::time_point now = Clock::now();
        ending = b.workers.watch(now, [self = b.shared_from_this()]() mutable { JobBoard::work(std::move(self)); });
        givenUp = b.giveUpScreenLocked(now);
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

// The request for the screen.

// A new request replaces the one before; gives its ticket.
quint64 PicturePrefetcher::JobBoard::askLocked(const QString &path, const FileStamp &stamp, const ShownSize &shown)
{
    dropScreenLocked();
    const quint64 ticket = ++lastTicket;
    screen.ticket = ticket;
    screen.path = path;
    budget.trim(screen.path);
    screen.stamp = stamp;
    screenShown = shown;
    const Clock::time_point now = Clock::now();
    screenAfterPause = now - screenAsked >= kPrescalingAfterSteps;
    screenAsked = now;
    prescalingFrom = screenAsked + kPrescalingAfterSteps;
    hurryPrescaleLocked(path);
    return ticket;
}

// A prescale of the picture, queued while it was a neighbour, is for the screen now.
void PicturePrefetcher::JobBoard::hurryPrescaleLocked(const QString &path)
{
    for (const PrefetchJobPtr &job : PrefetchJobs(jobs)) {
        if (job->kind == PrefetchJob::Prescale && job->path == path && job->state == PrefetchJob::Queued
            && !job->urgent) {
            job->urgent = true;
            jobs.erase(std::find(jobs.begin(), jobs.end(), job));
            PrefetchPolicy::place(jobs, job);
        }
    }
}

// A decode under way is taken over where the policy says so; otherwise one still queued goes (a
// decode for the screen is no slower) and one for the screen is queued.
void PicturePrefetcher::JobBoard::decodeForScreenLocked(const QString &path, const ShownSize &shown, quint64 ticket)
{
    const auto running = std::find_if(jobs.begin(), jobs.end(), [&](const PrefetchJobPtr &j) {
        return PrefetchPolicy::takesOver(*j, path, shown);
    });
    if (running != jobs.end()) {
        (*running)->ticket = ticket;
        return;
    }
    for (const PrefetchJobPtr &job : PrefetchJobs(jobs))
        if (job->kind == PrefetchJob::Decode && job->path == path && job->state == PrefetchJob::Queued
            && !job->forScreen)
            forget(jobs, job);
    queueScreenLocked();
}

void PicturePrefetcher::JobBoard::queueScreenLocked()
{
    auto job = std::make_shared<PrefetchJob>();
    job->path = screen.path;
    job->shown = screenShown;
    job->forScreen = true;
    job->reportFailure = true;
    job->ticket = screen.ticket;
    jobs.push_front(job);
    wake.notify_all();
}

// The request before is forgotten: a decode queued only for it goes, one under way is left to end
// and be held like a picture decoded ahead.
void PicturePrefetcher::JobBoard::dropScreenLocked()
{
    for (const PrefetchJobPtr &job : PrefetchJobs(jobs)) {
        if (job->ticket == 0)
            continue;
        job->ticket = 0;
        if (job->reportFailure && job->state == PrefetchJob::Queued)
            forget(jobs, job);
        else if (job->state == PrefetchJob::Running)
            job->passed = true;
    }
    screen = ScreenPicture();
    screenShown = {};
}

// A job has ended: whether the request for the screen is done by it. Returns its ticket when it is.
quint64 PicturePrefetcher::JobBoard::settleScreenLocked(const PrefetchJob &job, bool failed, const QString &failure)
{
    if (job.ticket == 0 || job.ticket != screen.ticket || screen.done)
        return 0;
    const bool fits = !job.picture.isNull() && job.stamp == screen.stamp && job.picture.sufficesFor(screenShown);
    if (!job.reportFailure && !fits) {
        // Decoded ahead without the words a failure needs, or from another version of the
        // file, or without detail enough: decoded again for the screen.
        queueScreenLocked();
        return 0;
    }
    screen.done = true;
    screen.failed = failed;
    screen.failure = failure;
    if (!failed)
        screen.picture = job.picture;
    prescalingFrom = Clock::now() + kPrescalingAfterSteps;
    return job.ticket;
}

// A request for the screen past the time limit is given up; returns its ticket. The decode goes
// on and may still be taken over by a later request of the file.
quint64 PicturePrefetcher::JobBoard::giveUpScreenLocked(Clock::time_point now)
{
    if (!screenPending() || now - screenAsked < std::chrono::milliseconds(limits.decodeTimeoutMs))
        return 0;
    const quint64 givenUp = screen.ticket;
    screen.done = true;
    screen.failed = true;
    screen.failure = QStringLiteral("The picture took longer than %1 seconds to decode and was given up")
                         .arg(limits.decodeTimeoutMs / 1000.0);
    for (const PrefetchJobPtr &job : PrefetchJobs(jobs)) {
        if (job->ticket != givenUp)
            continue;
        job->ticket = 0;
        if (job->reportFailure && job->state == PrefetchJob::Queued)
            forget(jobs, job);
    }
    return givenUp;
}

// The neighbours the view asks for.

void PicturePrefetcher::JobBoard::keepNeighboursLocked(const QStringList &neighbours, const ShownSize &shown,
                                                      qreal ratio)
{
    for (const PrefetchJobPtr &job : PrefetchJobs(jobs)) {
        if (job->path == current || job->ticket != 0)
            continue;
        if (!PrefetchPolicy::staysFor(*job, neighbours, shown)) {
            forget(jobs, job);
        } else if (job->kind == PrefetchJob::Decode && job->state == PrefetchJob::Running) {
            // Its picture is prescaled for the view as it is now.
            job->shown = shown;
            job->ratio = ratio;
        }
    }
}

void PicturePrefetcher::JobBoard::queueNeighboursLocked(const QStringList &neighbours, const ShownSize &shown,
                                                       qreal ratio)
{
    for (const QString &path : neighbours) {
        if (PrefetchPolicy::decodeComing(jobs, path, shown) || path == current)
            continue;
        auto job = std::make_shared<PrefetchJob>();
        job->path = path;
        job->shown = shown;
        job->ratio = ratio;
        job->rank = int(neighbours.indexOf(path));
        PrefetchPolicy::queueNeighbour(jobs, job);
    }
}

// The neighbours held are prescaled for the view as it is now, the nearest first and behind the
// decodes: one prescaled to another size goes, a missing one is made.
void PicturePrefetcher::JobBoard::prescaleNeighboursLocked(const QStringList &neighbours, const ShownSize &shown,
                                                          qreal ratio)
{
    for (const PrefetchJobPtr &job : jobs) {
        if (job->kind == PrefetchJob::Decode && job->state == PrefetchJob::Done && job->path != current
            && job->picture.prescaled.size() != PrefetchPolicy::prescaledSize(job->picture, shown, ratio))
            job->picture.prescaled = QImage();
    }
    qint64 coming = 0;
    for (const QString &path : neighbours) {
        for (const PrefetchJobPtr &job : PrefetchJobs(jobs)) {
            if (job->kind != PrefetchJob::Decode || job->path != path || job->state != PrefetchJob::Done
                || job->dropped || path == current || job->ticket != 0)
                continue;
            job->shown = shown;
            job->ratio = ratio;
            const QSize size = PrefetchPolicy::prescaledSize(job->picture, shown, ratio);
            const qint64 bytes = bytesOfPrescaled(size);
            if (size.isValid() && job->picture.prescaled.isNull() && budget.roomForPrescaled(*job, bytes, coming)) {
                queuePrescaleOfLocked(job, size, false);
                coming += bytes;
            }
        }
    }
}

// The first steps after start show the neighbours. They are decoded as soon as the first picture
// is, as the first steps would decode them, rather than once the window has shown it: a step soon
// after start more often finds its picture ready. Not beside it: on two cores, one of them
// building the window, that would hold the first picture up. The view asks for them again once it
// knows its size.
void PicturePrefetcher::JobBoard::queueFirstNeighboursLocked(const PrefetchJob &first, const QStringList &names)
{
    if (first.path.isEmpty() || stop)
        return;
    int rank = 0;
    for (const QString &path : PrefetchPolicy::firstNeighbours(first, names)) {
        const bool known =
            std::any_of(jobs.begin(), jobs.end(), [&](const PrefetchJobPtr &j) { return j->path == path; });
        if (known)
            continue;
        auto job = std::make_shared<PrefetchJob>();
        job->path = path;
        job->shown = first.shown;
        job->rank = rank++;
        PrefetchPolicy::place(jobs, job);
    }
    wake.notify_all();
}

// A worker's round.

void PicturePrefetcher::JobBoard::work(std::shared_ptr<JobBoard> self)
{
    JobBoard &b = *self;
    std::unique_lock lock(b.mutex);
    while (const PrefetchJobPtr job = b.waitForJobLocked(lock)) {
        b.workers.begin(job);
        if (job->kind == PrefetchJob::Prescale)
            b.prescaleLocked(lock, job);
        else
            b.decodeLocked(lock, job);
        if (b.workers.oneTooMany())
            break;
    }
    b.workers.leave();
    lock.unlock();
    self.reset();
    PrefetchWorkers::threadEnded();
}

// The next job that may begin; null once the prefetcher ends. Prescales wait until the steps
// have paused.
PrefetchJobPtr PicturePrefetcher::JobBoard::waitForJobLocked(std::unique_lock<std::mutex> &lock)
{
    PrefetchJobPtr job;
    const auto prescaling = [this] { return Clock::now() >= prescalingFrom && !screenPending(); };
    while (!stop && !(job = PrefetchPolicy::next(jobs, prescaling()))) {
        const bool prescaleWaits = std::any_of(jobs.begin(), jobs.end(),
                                               [](const PrefetchJobPtr &j) { return j->state == PrefetchJob::Queued; });
        if (!prescaleWaits)
            wake.wait(lock);
        else if (screenPending())
            wake.wait_for(lock, kPrescalingAfterSteps); // looked at again now and then
        else
            wake.wait_until(lock, prescalingFrom);
    }
    return stop ? PrefetchJobPtr() : job;
}

void PicturePrefetcher::JobBoard::decodeLocked(std::unique_lock<std::mutex> &lock, const PrefetchJobPtr &job)
{
    Order order = orderLocked(*job);
    lock.unlock();
    // The first picture's path comes from its folder's listing, once that has ended.
    QStringList names;
    if (order.path.isEmpty()) {
        names = order.listing ? order.listing->names() : QStringList();
        if (order.index >= 0 && order.index < names.size())
            order.path = order.listing->folder() + QLatin1Char('/') + names.at(order.index);
        lock.lock();
        job->path = order.path;
        lock.unlock();
    }
    Outcome outcome = decode(order);

    lock.lock();
    finishLocked(job, std::move(outcome), order.path);
    if (!names.isEmpty())
        queueFirstNeighboursLocked(*job, names);
    if (job->ratio > 0 && !job->dropped) {
        // Decoded ahead for a view that paints it smaller: it is prescaled next.
        const QSize size = PrefetchPolicy::prescaledSize(job->picture, job->shown, job->ratio);
        const bool forScreen = job->path == screen.path || job->path == current;
        if (size.isValid() && (forScreen || budget.roomForPrescaled(*job, bytesOfPrescaled(size))))
            queuePrescaleOfLocked(job, size, forScreen);
    }
}

void PicturePrefetcher::JobBoard::prescaleLocked(std::unique_lock<std::mutex> &lock, const PrefetchJobPtr &job)
{
    const QImage source = job->source;
    const QSize size = job->prescaledSize;
    lock.unlock();
    QImage prescaled;
    try {
        prescaled = Prescale::prescaled(source, size);
    } catch (...) {
        // Out of memory: the picture is painted as it is.
    }
    lock.lock();
    finishPrescaleLocked(job, std::move(prescaled));
}

Order PicturePrefetcher::JobBoard::orderLocked(const PrefetchJob &job) const
{
    Order order;
    order.path = job.path;
    order.shown = job.shown.onDevice(deviceRatio);
    order.listing = job.listing;
    order.index = job.index;
    order.reportFailure = job.reportFailure;
    order.limits = limits;
    order.limits.decodeThreads = PrefetchPolicy::decodeThreads(job, screenAfterPause, workers.running().size());
    // Pictures asked for by the view are for the screen, not held in reserve.
    order.room = job.forScreen ? std::numeric_limits<qint64>::max() : budget.bytes() - budget.held(&job, false);
    return order;
}

void PicturePrefetcher::JobBoard::finishLocked(const PrefetchJobPtr &job, Outcome outcome, const QString &path)
{
    workers.end(job);
    if (!job->forScreen && !budget.roomFor(*job, MemoryBudget::bytesOf(outcome.picture)))
        outcome.picture = {};
    job->picture = std::move(outcome.picture);
    job->stamp = outcome.stamp;
    job->state = PrefetchJob::Done;
    const quint64 ready = settleScreenLocked(*job, outcome.failed, outcome.failure);
    const bool detail = job->atLeast.isValid() && !job->picture.isNull() && !outcome.changed && !job->dropped;
    if ((ready || detail) && !job->picture.isNull()) {
        // What else is held of the file goes: this is what the screen shows now.
        for (const PrefetchJobPtr &other : PrefetchJobs(jobs))
            if (other != job && other->path == path && other->state == PrefetchJob::Done)
                forget(jobs, other);
    }
    if ((job->picture.isNull() || outcome.changed) && !job->dropped)
        forget(jobs, job); // nothing to hold: a later request decodes the file anew
    if (job->forScreen)
        budget.trim(screen.path);
    finished.notify_all();
    tellOwnerLocked(path, ready, detail ? job->picture : LoadedPicture(), job->stamp);
    // In a quick run of steps the window has moved on while this was decoded; it is shown while
    // the picture asked for last is still on its way.
    if (job->passed && !job->picture.isNull() && !outcome.changed && screenPending() && path != screen.path)
        postNewsLocked([path, stamp = job->stamp, picture = job->picture](PicturePrefetcher *receiver) {
            emit receiver->passedPictureReady(path, stamp, picture);
        });
}

void PicturePrefetcher::JobBoard::finishPrescaleLocked(const PrefetchJobPtr &job, QImage prescaled)
{
    workers.end(job);
    job->state = PrefetchJob::Done;
    const bool wanted = !job->dropped && !prescaled.isNull();
    forget(jobs, job);
    finished.notify_all();
    if (!wanted)
        return;
    const qint64 sourceKey = job->source.cacheKey();
    job->source = QImage();
    // Held with the picture it was prescaled from, while that is held: for a neighbour within the
    // budget.
    for (const PrefetchJobPtr &held : jobs) {
        if (held->kind == PrefetchJob::Decode && held->state == PrefetchJob::Done && !held->dropped
            && held->path == job->path && held->stamp == job->stamp && held->picture.image.cacheKey() == sourceKey
            && budget.roomForPrescaled(*held, prescaled.sizeInBytes()))
            held->picture.prescaled = prescaled;
    }
    if (job->path != current && job->path != screen.path)
        return;
    postNewsLocked([path = job->path, stamp = job->stamp, sourceKey, prescaled](PicturePrefetcher *receiver) {
        emit receiver->prescaledReady(path, stamp, sourceKey, prescaled);
    });
}

// Prescales for the view.

void PicturePrefetcher::JobBoard::queuePrescaleOfLocked(const PrefetchJobPtr &decoded, QSize size, bool urgent)
{
    if (decoded->picture.prescaled.size() != size)
        queuePrescaleLocked(decoded->path, decoded->stamp, decoded->picture.image, size, decoded->rank, urgent);
}

void PicturePrefetcher::JobBoard::queuePrescaleLocked(const QString &path, const FileStamp &stamp,
                                                     const QImage &picture, QSize size, int rank, bool urgent)
{
    // One prescale of a file on its way at a time: one to another size or of another picture,
    // not yet begun, goes.
    for (const PrefetchJobPtr &job : PrefetchJobs(jobs)) {
        if (job->kind != PrefetchJob::Prescale || job->path != path || job->dropped)
            continue;
        if (job->source.cacheKey() == picture.cacheKey() && job->prescaledSize == size && job->stamp == stamp) {
            if (urgent && !job->urgent && job->state == PrefetchJob::Queued) {
                job->urgent = true;
                jobs.erase(std::find(jobs.begin(), jobs.end(), job));
                PrefetchPolicy::place(jobs, job);
            }
            return;
        }
        if (job->state == PrefetchJob::Queued)
            forget(jobs, job);
    }
    auto job = std::make_shared<PrefetchJob>();
    job->kind = PrefetchJob::Prescale;
    job->path = path;
    job->stamp = stamp;
    job->source = picture;
    job->prescaledSize = size;
    job->rank = rank;
    job->urgent = urgent;
    PrefetchPolicy::place(jobs, job);
    wake.notify_all();
}

void PicturePrefetcher::JobBoard::tellOwnerLocked(const QString &path, quint64 ready, const LoadedPicture &detail,
                                                  const FileStamp &stamp)
{
    if (!ready && detail.isNull())
        return;
    postNewsLocked([path, ready, detail, stamp](PicturePrefetcher *receiver) {
        if (!detail.isNull())
            emit receiver->detailReady(path, stamp, detail);
        if (ready)
            emit receiver->pictureReady(ready);
    });
}
