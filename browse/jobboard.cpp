#include "browse/jobboard.h"
#include "browse/folderlisting.h"
#include "browse/prefetchpolicy.h"
#include "confined/pictureloader.h"
#include "platform/errors.h"
#include "view/prescale.h"

#include <algorithm>
#include <limits>
#include <utility>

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

} // namespace

// What a worker needs of a job to decode it outside the lock, and what the decode gave.
struct JobBoard::Order {
    QString path;
    ShownSize shown;
    std::shared_ptr<const FolderListing> listing;
    int index = -1;
    bool reportFailure = false;
    PictureLoadLimits limits;
    qint64 room = 0;
};
struct JobBoard::Outcome {
    LoadedPicture picture;
    FileStamp stamp;
    bool failed = false;
    QString failure;
    bool changed = false;
};

namespace {

JobBoard::Outcome decode(const JobBoard::Order &order)
{
    JobBoard::Outcome outcome;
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

// The request for the screen.

// A new request replaces the one before; gives its ticket.
quint64 JobBoard::askLocked(const QString &path, const FileStamp &stamp, const ShownSize &shown)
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
void JobBoard::hurryPrescaleLocked(const QString &path)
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
void JobBoard::decodeForScreenLocked(const QString &path, const ShownSize &shown, quint64 ticket)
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

void JobBoard::queueScreenLocked()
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
void JobBoard::dropScreenLocked()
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
quint64 JobBoard::settleScreenLocked(const PrefetchJob &job, bool failed, const QString &failure)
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
quint64 JobBoard::giveUpScreenLocked(Clock::time_point now)
{
    if (!screenPending() || now - screenAsked < std::chrono::milliseconds(limits.decodeTimeoutMs))
        return 0;
    const quint64 givenUp = screen.ticket;
    screen.done = true;
    screen.failed = true;
    screen.failure = PictureError::tookTooLong(limits.decodeTimeoutMs).message();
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

void JobBoard::keepNeighboursLocked(const QStringList &neighbours, const ShownSize &shown,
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

void JobBoard::queueNeighboursLocked(const QStringList &neighbours, const ShownSize &shown,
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
void JobBoard::prescaleNeighboursLocked(const QStringList &neighbours, const ShownSize &shown,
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
void JobBoard::queueFirstNeighboursLocked(const PrefetchJob &first, const QStringList &names)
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

void JobBoard::work(std::shared_ptr<JobBoard> self)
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
PrefetchJobPtr JobBoard::waitForJobLocked(std::unique_lock<std::mutex> &lock)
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

void JobBoard::decodeLocked(std::unique_lock<std::mutex> &lock, const PrefetchJobPtr &job)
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

void JobBoard::prescaleLocked(std::unique_lock<std::mutex> &lock, const PrefetchJobPtr &job)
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

JobBoard::Order JobBoard::orderLocked(const PrefetchJob &job) const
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

void JobBoard::finishLocked(const PrefetchJobPtr &job, Outcome outcome, const QString &path)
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
        postNewsLocked([path, stamp = job->stamp, picture = job->picture](JobBoardNews *news) {
            emit news->passedPictureReady(path, stamp, picture);
        });
}

void JobBoard::finishPrescaleLocked(const PrefetchJobPtr &job, QImage prescaled)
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
    postNewsLocked([path = job->path, stamp = job->stamp, sourceKey, prescaled](JobBoardNews *news) {
        emit news->prescaledReady(path, stamp, sourceKey, prescaled);
    });
}

// Prescales for the view.

void JobBoard::queuePrescaleOfLocked(const PrefetchJobPtr &decoded, QSize size, bool urgent)
{
    if (decoded->picture.prescaled.size() != size)
        queuePrescaleLocked(decoded->path, decoded->stamp, decoded->picture.image, size, decoded->rank, urgent);
}

void JobBoard::queuePrescaleLocked(const QString &path, const FileStamp &stamp,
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

void JobBoard::tellOwnerLocked(const QString &path, quint64 ready, const LoadedPicture &detail,
                                                  const FileStamp &stamp)
{
    if (!ready && detail.isNull())
        return;
    postNewsLocked([path, ready, detail, stamp](JobBoardNews *news) {
        if (!detail.isNull())
            emit news->detailReady(path, stamp, detail);
        if (ready)
            emit news->pictureReady(ready);
    });
}
