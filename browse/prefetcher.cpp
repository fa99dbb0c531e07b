#include "browse/prefetcher.h"
#include "browse/folderlisting.h"
#include "browse/stepping.h"
#include "platform/errors.h"
#include "platform/nativepath.h"
#include "view/prescale.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

// Two workers keep both cores busy. One stuck in a slow decode gets another beside it, up to a
// few in all: a decoder that never ends holds a thread for good, and a folder of such files
// must not make threads without end.
constexpr int kWorkers = 2;
constexpr int kMostThreads = 8;
// Twice what a 24-megapixel photo takes to decode in full on two busy cores.
constexpr std::chrono::milliseconds kSlowAfter{2000};
// Copies wait while a step waits for its picture, and until the steps pause for this long. In a
// quick run of steps (a held key repeats some 30 times a second) the next picture is shown
// before a copy would be looked at, and a copy, which is scaled on both cores, would hold up
// the decodes the next steps wait for.
constexpr std::chrono::milliseconds kCopiesAfterSteps{100};

std::atomic<int> g_threadsRunning{0};

// The copy a view that shows pictures at shown, with ratio device pixels per pixel, paints in
// place of this picture; invalid when it paints the picture itself just as fast (enlarged or
// at its own size).
QSize copySize(const LoadedPicture &picture, const ShownSize &shown, qreal ratio)
{
    if (ratio <= 0 || shown.isNatural() || picture.isNull())
        return {};
    const QSize device = Prescale::devicePixels(shown.of(picture.natural), ratio);
    return Prescale::smoothed(picture.image.size(), device) ? device : QSize();
}

} // namespace

FileStamp FileStamp::of(const QString &path)
{
    FileStamp stamp;
    struct stat st {};
    if (::stat(NativePath::encode(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.size = st.st_size;
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // The change time moves with every write and rename and cannot be set back by hand.
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

struct PicturePrefetcher::Shared : std::enable_shared_from_this<Shared> {
    struct Job {
        // A decode of the file, or a copy of a picture decoded before, scaled for the view.
        enum Kind { Decode, Scale } kind = Decode;
        QString path;
        std::shared_ptr<const FolderListing> listing; // with index: the path is found there first
        int index = -1;
        ShownSize shown; // empty: natural size
        bool forScreen = false;     // asked for by the view: first in line, outside the budget
        QSize atLeast;              // ... to be shown at this size
        int rank = -1;              // place among the neighbours, nearest first
        bool reportFailure = false; // decoded as the screen needs it: failures in the decoder's words
        bool passed = false;        // its request was replaced while it ran
        quint64 ticket = 0;         // the request for the screen waiting for it
        enum State { Queued, Running, Done } state = Queued;
        bool dropped = false;
        bool slow = false;
        Clock::time_point started;
        std::thread::id worker;
        LoadedPicture picture;
        FileStamp stamp;
        qreal ratio = 0;     // decoded ahead: a copy for this many device pixels per pixel follows
        bool urgent = false; // a copy for the screen: behind its decodes, ahead of the neighbours
        QImage source;       // a copy: made of this picture, decoded from the file as stamp says
        QSize copySize;      // ... at this size in device pixels
    };
    using JobPtr = std::shared_ptr<Job>;

    explicit Shared(qint64 budgetBytes) : budget(budgetBytes) {}

    const qint64 budget;
    PictureLoadLimits limits;
    qreal deviceRatio = 1;
    QString current;
    mutable std::mutex mutex;
    std::condition_variable wake;     // the workers: a job or the end
    std::condition_variable finished; // show(): a job done
    std::deque<JobPtr> jobs;          // queued in order, then running and done ones
    std::vector<JobPtr> running;      // also those dropped meanwhile
    int pendingNews = 0;
    bool stop = false;
    int workers = 0;
    int slowWorkers = 0;
    // Only the GUI thread touches the threads themselves; a worker that ends says so in ended.
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ended;
    PicturePrefetcher *owner = nullptr; // null once it is gone
    quint64 lastTicket = 0;
    ScreenPicture screen;
    ShownSize screenShown;
    Clock::time_point screenAsked;
    bool screenAfterPause = true; // ... a while after the request before it, not in a run of steps
    Clock::time_point copiesFrom; // no copy is begun before

    bool screenPending() const { return screen.ticket != 0 && !screen.done; }
    bool usable(const Job &j, const QString &path, const FileStamp &stamp, const ShownSize &shown) const
    {
        return j.kind == Job::Decode && j.path == path && j.state == Job::Done && !j.dropped && j.stamp == stamp
               && j.picture.sufficesFor(shown);
    }

    static qint64 bytesOf(const LoadedPicture &picture)
    {
        return picture.image.sizeInBytes() + picture.prescaled.sizeInBytes();
    }

    // Copies give way to pictures: without them, what the pictures alone take.
    qint64 heldLocked(const Job *except, bool copies = true) const
    {
        // The picture on screen costs nothing extra: the view shares it.
        qint64 bytes = 0;
        for (const JobPtr &job : jobs)
            if (job.get() != except && job->state == Job::Done && job->path != current)
                bytes += copies ? bytesOf(job->picture) : job->picture.image.sizeInBytes();
        return bytes;
    }

    // The held picture with a copy that is farthest from the one on screen, farther than rank
    // nearer (-1: any); one that is no neighbour at all counts as farthest.
    JobPtr farthestCopyLocked(const Job *except, int nearer = -1) const
    {
        const auto distance = [](const Job &job) { return job.rank < 0 ? std::numeric_limits<int>::max() : job.rank; };
        JobPtr farthest;
        for (const JobPtr &other : jobs)
            if (other.get() != except && other->state == Job::Done && other->path != current
                && !other->picture.prescaled.isNull() && (nearer < 0 || distance(*other) > nearer)
                && (!farthest || distance(*other) > distance(*farthest)))
                farthest = other;
        return farthest;
    }

    // Copies held for neighbours go, the farthest first, until what is held fits the budget.
    void dropCopiesLocked(const Job *except, qint64 more)
    {
        while (heldLocked(except) + more > budget) {
            const JobPtr farthest = farthestCopyLocked(except);
            if (!farthest)
                return;
            farthest->picture.prescaled = QImage();
        }
    }

    // Pictures decoded for the screen are held outside the budget until the view asks for its
    // neighbours, which it does not between the steps of a held key. Those held beyond the
    // budget go, the longest held first; the one for the screen now stays.
    void trimLocked()
    {
        while (heldLocked(nullptr) > budget) {
            JobPtr oldest;
            for (const JobPtr &job : jobs)
                if (job->state == Job::Done && job->path != current && job->path != screen.path
                    && (!oldest || job->started < oldest->started))
                    oldest = job;
            if (!oldest)
                return;
            forgetLocked(oldest);
        }
    }

    void forgetLocked(const JobPtr &job)
    {
        // A running decode cannot be stopped; its result is thrown away when it ends.
        job->dropped = true;
        jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
    }

    void queueScreenLocked()
    {
        auto job = std::make_shared<Job>();
        job->path = screen.path;
        job->shown = screenShown;
        job->forScreen = true;
        job->reportFailure = true;
        job->ticket = screen.ticket;
        jobs.push_front(job);
        wake.notify_all();
    }

    // The request before is forgotten: a decode queued only for it goes, one under way is
    // left to end and be held like a picture decoded ahead.
    void dropScreenLocked()
    {
        for (const JobPtr &job : std::deque<JobPtr>(jobs)) {
            if (job->ticket == 0)
                continue;
            job->ticket = 0;
            if (job->reportFailure && job->state == Job::Queued)
                forgetLocked(job);
            else if (job->state == Job::Running)
                job->passed = true;
        }
        screen = ScreenPicture();
        screenShown = {};
    }

    // A job has ended: whether the request for the screen is done by it. Returns its ticket
    // when it is.
    quint64 settleScreenLocked(const Job &job, bool failed, const QString &failure)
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
        copiesFrom = Clock::now() + kCopiesAfterSteps;
        return job.ticket;
    }

    void topUpWorkersLocked()
    {
        while (workers - slowWorkers < kWorkers && workers < kMostThreads) {
            ++workers;
            ++g_threadsRunning;
            // Each worker keeps this state alive itself, so one left inside a decoder when the
            // prefetcher goes touches nothing that is gone.
            threads.emplace_back([self = shared_from_this()]() mutable { work(std::move(self)); });
        }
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

    static void work(std::shared_ptr<Shared> self);
    // The first job queued that may begin now (null when none): copies only once the steps
    // have paused.
    JobPtr nextLocked() const;
    void startLocked(const JobPtr &job);
    Order orderLocked(const Job &job) const;
    static Outcome decode(const Order &order);
    void finishLocked(const JobPtr &job, Outcome outcome, const QString &path);
    void makeRoomLocked(const Job &job, LoadedPicture &picture);
    bool roomLocked(const Job &job, qint64 bytes);
    // Whether a copy of bytes fits beside the picture held, with coming bytes of other copies on
    // their way; copies of farther neighbours go to make room.
    bool roomForCopyLocked(const Job &held, qint64 bytes, qint64 coming = 0);
    void tellOwnerLocked(const QString &path, quint64 ready, const LoadedPicture &detail, const FileStamp &stamp);
    void tellPassedLocked(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);
    // Tells the owner on its own thread, unless it is gone; idle() counts the news on their way.
    template <typename Tell>
    void postNewsLocked(Tell tell)
    {
        PicturePrefetcher *receiver = owner;
        if (!receiver)
            return;
        ++pendingNews;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, tell = std::move(tell)] {
                {
                    const std::lock_guard news(receiver->m_shared->mutex);
                    --receiver->m_shared->pendingNews;
                }
                tell(receiver);
            },
            Qt::QueuedConnection);
    }

    // Copies scaled for the view.
    void queueCopyLocked(const JobPtr &decoded, QSize size, bool urgent);
    void queueScaleLocked(const QString &path, const FileStamp &stamp, const QImage &picture, QSize size, int rank,
                          bool urgent);
    void placeLocked(const JobPtr &job);
    void queueFirstNeighboursLocked(const Job &first, const QStringList &names);
    void finishScaleLocked(const JobPtr &job, QImage copy);
};

PicturePrefetcher::PicturePrefetcher(qint64 budgetBytes, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>(budgetBytes))
{
    prepareBackgroundDecoding();
    m_shared->owner = this;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->topUpWorkersLocked();
    }
    m_watch.setInterval(200);
    connect(&m_watch, &QTimer::timeout, this, [this] { watch(); });
}

PicturePrefetcher::~PicturePrefetcher()
{
    std::vector<std::thread> threads;
    std::vector<std::thread::id> decoding;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->owner = nullptr;
        m_shared->jobs.clear();
        m_shared->screen = ScreenPicture();
        threads.swap(m_shared->threads);
        for (const Shared::JobPtr &job : m_shared->running)
            decoding.push_back(job->worker);
    }
    m_shared->wake.notify_all();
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
    return g_threadsRunning.load();
}

void PicturePrefetcher::setDeviceRatio(qreal ratio)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->deviceRatio = ratio > 0 ? ratio : 1;
}

void PicturePrefetcher::setLimits(const PictureLoadLimits &limits)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->limits = limits;
}

qint64 PicturePrefetcher::heldBytes() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->heldLocked(nullptr);
}

void PicturePrefetcher::want(const QString &current, const QStringList &neighbours, const ShownSize &shown,
                             qreal devicePixelRatio)
{
    Shared &s = *m_shared;
    {
        const std::lock_guard lock(s.mutex);
        s.current = current;
        if (devicePixelRatio > 0)
            s.deviceRatio = devicePixelRatio;
        const qreal ratio = shown.isNatural() ? 0 : devicePixelRatio;
        const std::deque<Shared::JobPtr> jobs = s.jobs;
        for (const Shared::JobPtr &job : jobs) {
            if (job->path == current || job->ticket != 0)
                continue;
            const bool neighbour = neighbours.contains(job->path);
            if (!neighbour || (job->state == Shared::Job::Done && !job->picture.sufficesFor(shown))
                || (job->state == Shared::Job::Queued && !job->forScreen)) {
                s.forgetLocked(job);
            } else if (job->kind == Shared::Job::Decode && job->state == Shared::Job::Running) {
                // Its copy is made for the view as it is now.
                job->shown = shown;
                job->ratio = ratio;
            }
        }
        // The picture that was on screen a moment ago may be too big to hold as a neighbour;
        // the copies go first, then the farther neighbours.
        for (const Shared::JobPtr &job : s.jobs)
            job->rank = int(neighbours.indexOf(job->path));
        s.dropCopiesLocked(nullptr, 0);
        for (auto path = neighbours.crbegin(); path != neighbours.crend() && s.heldLocked(nullptr) > s.budget; ++path) {
            for (const Shared::JobPtr &job : std::deque<Shared::JobPtr>(s.jobs))
                if (job->path == *path && job->state == Shared::Job::Done && job->path != current)
                    s.forgetLocked(job);
        }
        for (const QString &path : neighbours) {
            const bool held = std::any_of(s.jobs.begin(), s.jobs.end(), [&](const Shared::JobPtr &j) {
                return j->kind == Shared::Job::Decode && j->path == path
                       && (j->state != Shared::Job::Done || j->picture.sufficesFor(shown));
            });
            if (held || path == current)
                continue;
            auto job = std::make_shared<Shared::Job>();
            job->path = path;
            job->shown = shown;
            job->ratio = ratio;
            job->rank = int(neighbours.indexOf(path));
            // Queued behind the other queued ones, ahead of what is running or done.
            const auto firstStarted = std::find_if(s.jobs.begin(), s.jobs.end(), [](const Shared::JobPtr &j) {
                return j->state != Shared::Job::Queued;
            });
            s.jobs.insert(firstStarted, job);
        }
        // The neighbours held get their copies for the view as it is now, the nearest first and
        // behind the decodes: a copy of another size goes, a missing one is made.
        for (const Shared::JobPtr &job : s.jobs) {
            if (job->kind == Shared::Job::Decode && job->state == Shared::Job::Done && job->path != current
                && job->picture.prescaled.size() != copySize(job->picture, shown, ratio))
                job->picture.prescaled = QImage();
        }
        qint64 coming = 0;
        for (const QString &path : neighbours) {
            for (const Shared::JobPtr &job : std::deque<Shared::JobPtr>(s.jobs)) {
                if (job->kind != Shared::Job::Decode || job->path != path || job->state != Shared::Job::Done
                    || job->dropped || path == current || job->ticket != 0)
                    continue;
                job->shown = shown;
                job->ratio = ratio;
                const QSize size = copySize(job->picture, shown, ratio);
                const qint64 bytes = qint64(size.width()) * size.height() * 4;
                if (size.isValid() && job->picture.prescaled.isNull() && s.roomForCopyLocked(*job, bytes, coming)) {
                    s.queueCopyLocked(job, size, false);
                    coming += bytes;
                }
            }
        }
    }
    s.wake.notify_all();
    startWatching();
}

void PicturePrefetcher::wantFirst(const std::shared_ptr<const FolderListing> &listing, int index,
                                  const ShownSize &shown)
{
    Shared &s = *m_shared;
    {
        const std::lock_guard lock(s.mutex);
        auto job = std::make_shared<Shared::Job>();
        job->listing = listing;
        job->index = index;
        job->forScreen = true;
        job->shown = shown;
        s.jobs.push_front(job);
    }
    s.wake.notify_all();
    startWatching();
}

void PicturePrefetcher::wantDetail(const QString &path, QSize atLeast)
{
    Shared &s = *m_shared;
    {
        const std::lock_guard lock(s.mutex);
        for (const Shared::JobPtr &job : std::deque<Shared::JobPtr>(s.jobs)) {
            if (job->kind != Shared::Job::Decode || job->path != path || !job->forScreen
                || job->state == Shared::Job::Done || job->reportFailure)
                continue;
            if (job->atLeast.width() >= atLeast.width() && job->atLeast.height() >= atLeast.height())
                return; // already on its way
            if (job->state == Shared::Job::Queued)
                s.forgetLocked(job);
        }
        auto job = std::make_shared<Shared::Job>();
        job->path = path;
        job->forScreen = true;
        job->atLeast = atLeast;
        job->shown = ShownSize::exactly(atLeast);
        s.jobs.push_front(job);
    }
    s.wake.notify_all();
    startWatching();
}

void PicturePrefetcher::wantScaled(const QString &path, const FileStamp &stamp, const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->queueScaleLocked(path, stamp, picture, size, -1, true);
    }
    startWatching();
}

ScreenPicture PicturePrefetcher::show(const QString &path, const FileStamp &stamp, const ShownSize &shown,
                                      std::chrono::milliseconds patience)
{
    const Clock::time_point deadline = Clock::now() + patience;
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    s.dropScreenLocked();
    const quint64 ticket = ++s.lastTicket;
    s.screen.ticket = ticket;
    s.screen.path = path;
    s.trimLocked();
    s.screen.stamp = stamp;
    s.screenShown = shown;
    const Clock::time_point now = Clock::now();
    s.screenAfterPause = now - s.screenAsked >= kCopiesAfterSteps;
    s.screenAsked = now;
    s.copiesFrom = s.screenAsked + kCopiesAfterSteps;
    // A copy of the picture, queued while it was a neighbour, is for the screen now.
    for (const Shared::JobPtr &job : std::deque<Shared::JobPtr>(s.jobs)) {
        if (job->kind == Shared::Job::Scale && job->path == path && job->state == Shared::Job::Queued && !job->urgent) {
            job->urgent = true;
            s.jobs.erase(std::find(s.jobs.begin(), s.jobs.end(), job));
            s.placeLocked(job);
        }
    }

    const auto held = std::find_if(s.jobs.begin(), s.jobs.end(),
                                   [&](const Shared::JobPtr &j) { return s.usable(*j, path, stamp, shown); });
    if (held != s.jobs.end()) {
        s.screen.done = true;
        s.screen.picture = (*held)->picture;
        return s.screen;
    }
    // A decode under way started earlier than one started now would, so it is taken over. Not
    // one bringing detail for a zoom, though, when a reduced picture would do. One still queued
    // goes: a decode for the screen is no slower.
    const auto running = std::find_if(s.jobs.begin(), s.jobs.end(), [&](const Shared::JobPtr &j) {
        return j->kind == Shared::Job::Decode && j->path == path && j->state == Shared::Job::Running
               && !(j->atLeast.isValid() && !shown.isNatural());
    });
    if (running != s.jobs.end()) {
        (*running)->ticket = ticket;
    } else {
        for (const Shared::JobPtr &job : std::deque<Shared::JobPtr>(s.jobs))
            if (job->kind == Shared::Job::Decode && job->path == path && job->state == Shared::Job::Queued
                && !job->forScreen)
                s.forgetLocked(job);
        s.queueScreenLocked();
    }
    startWatching();
    s.finished.wait_until(lock, deadline, [&] { return s.screen.ticket != ticket || s.screen.done; });
    if (s.screen.ticket != ticket)
        return ScreenPicture();
    return s.screen;
}

ScreenPicture PicturePrefetcher::shownPicture(quint64 ticket) const
{
    const std::lock_guard lock(m_shared->mutex);
    if (ticket == 0 || m_shared->screen.ticket != ticket)
        return ScreenPicture();
    return m_shared->screen;
}

void PicturePrefetcher::dropShow()
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->dropScreenLocked();
}

LoadedPicture PicturePrefetcher::take(const QString &path, const FileStamp &stamp, const ShownSize &shown) const
{
    const Shared &s = *m_shared;
    const std::lock_guard lock(s.mutex);
    const auto ready = std::find_if(s.jobs.begin(), s.jobs.end(),
                                    [&](const Shared::JobPtr &j) { return s.usable(*j, path, stamp, shown); });
    return ready != s.jobs.end() ? (*ready)->picture : LoadedPicture();
}

bool PicturePrefetcher::idle() const
{
    const Shared &s = *m_shared;
    const std::lock_guard lock(s.mutex);
    return s.pendingNews == 0 && std::none_of(s.jobs.begin(), s.jobs.end(), [](const Shared::JobPtr &j) {
               return j->state != Shared::Job::Done;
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
    Shared &s = *m_shared;
    quint64 givenUp = 0;
    bool busy = false;
    std::vector<std::thread> ending;
    {
        const std::lock_guard lock(s.mutex);
        const Clock::time_point now = Clock::now();
        for (const Shared::JobPtr &job : s.running) {
            if (!job->slow && now - job->started >= kSlowAfter) {
                job->slow = true;
                ++s.slowWorkers;
            }
        }
        s.topUpWorkersLocked();
        for (const std::thread::id id : std::exchange(s.ended, {})) {
            const auto gone = std::find_if(s.threads.begin(), s.threads.end(),
                                           [id](const std::thread &t) { return t.get_id() == id; });
            if (gone != s.threads.end()) {
                ending.push_back(std::move(*gone));
                s.threads.erase(gone);
            }
        }
        if (s.screenPending() && now - s.screenAsked >= std::chrono::milliseconds(s.limits.decodeTimeoutMs)) {
            // The decode goes on and may still be taken over by a later request of the file.
            givenUp = s.screen.ticket;
            s.screen.done = true;
            s.screen.failed = true;
            s.screen.failure = QStringLiteral("The picture took longer than %1 seconds to decode and was given up")
                                   .arg(s.limits.decodeTimeoutMs / 1000.0);
            for (const Shared::JobPtr &job : std::deque<Shared::JobPtr>(s.jobs)) {
                if (job->ticket != givenUp)
                    continue;
                job->ticket = 0;
                if (job->reportFailure && job->state == Shared::Job::Queued)
                    s.forgetLocked(job);
            }
        }
        busy = !s.running.empty() || s.screenPending()
               || std::any_of(s.jobs.begin(), s.jobs.end(),
                              [](const Shared::JobPtr &j) { return j->state == Shared::Job::Queued; });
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

void PicturePrefetcher::Shared::work(std::shared_ptr<Shared> self)
{
    Shared &s = *self;
    std::unique_lock lock(s.mutex);
    for (;;) {
        JobPtr job;
        while (!s.stop && !(job = s.nextLocked())) {
            const bool copyWaits = std::any_of(s.jobs.begin(), s.jobs.end(),
                                               [](const JobPtr &j) { return j->state == Job::Queued; });
            if (!copyWaits)
                s.wake.wait(lock);
            else if (s.screenPending())
                s.wake.wait_for(lock, kCopiesAfterSteps); // looked at again now and then
            else
                s.wake.wait_until(lock, s.copiesFrom);
        }
        if (s.stop)
            break;
        s.startLocked(job);
        if (job->kind == Job::Scale) {
            const QImage source = job->source;
            const QSize size = job->copySize;
            lock.unlock();
            QImage copy;
            try {
                copy = Prescale::scaledCopy(source, size);
            } catch (...) {
                // Out of memory: the picture is painted as it is.
            }
            lock.lock();
            s.finishScaleLocked(job, std::move(copy));
            if (s.workers - s.slowWorkers > kWorkers)
                break;
            continue;
        }
        Order order = s.orderLocked(*job);
        lock.unlock();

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
        s.finishLocked(job, std::move(outcome), order.path);
        if (!names.isEmpty())
            s.queueFirstNeighboursLocked(*job, names);
        if (job->ratio > 0 && !job->dropped) {
            // Decoded ahead for a view that paints it smaller: its copy follows.
            const QSize size = copySize(job->picture, job->shown, job->ratio);
            const bool forScreen = job->path == s.screen.path || job->path == s.current;
            if (size.isValid() && (forScreen || s.roomForCopyLocked(*job, qint64(size.width()) * size.height() * 4)))
                s.queueCopyLocked(job, size, forScreen);
        }
        // A worker was added while this one was stuck: one of them is one too many now.
        if (s.workers - s.slowWorkers > kWorkers)
            break;
    }
    --s.workers;
    s.ended.push_back(std::this_thread::get_id());
    lock.unlock();
    self.reset();
    --g_threadsRunning;
}

PicturePrefetcher::Shared::JobPtr PicturePrefetcher::Shared::nextLocked() const
{
    const bool copies = Clock::now() >= copiesFrom && !screenPending();
    const auto next = std::find_if(jobs.begin(), jobs.end(), [copies](const JobPtr &j) {
        return j->state == Job::Queued && (j->kind == Job::Decode || copies);
    });
    return next != jobs.end() ? *next : JobPtr();
}

void PicturePrefetcher::Shared::startLocked(const JobPtr &job)
{
    job->state = Job::Running;
    job->started = Clock::now();
    job->worker = std::this_thread::get_id();
    running.push_back(job);
}

PicturePrefetcher::Shared::Order PicturePrefetcher::Shared::orderLocked(const Job &job) const
{
    Order order;
    order.path = job.path;
    order.shown = job.shown.onDevice(deviceRatio);
    order.listing = job.listing;
    order.index = job.index;
    order.reportFailure = job.reportFailure;
    order.limits = limits;
    // Both cores for the picture the view waits for, where nothing else is decoded and no run
    // of steps goes on: a decode that the next key passes cannot be stopped, and two threads of it
    // would hold the cores the next picture needs.
    order.limits.decodeThreads = job.forScreen && screenAfterPause && running.size() == 1 ? 2 : 1;
    // Pictures asked for by the view are for the screen, not held in reserve.
    order.room = job.forScreen ? std::numeric_limits<qint64>::max() : budget - heldLocked(&job, false);
    return order;
}

PicturePrefetcher::Shared::Outcome PicturePrefetcher::Shared::decode(const Order &order)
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

void PicturePrefetcher::Shared::finishLocked(const JobPtr &job, Outcome outcome, const QString &path)
{
    running.erase(std::remove(running.begin(), running.end(), job), running.end());
    if (job->slow) {
        job->slow = false;
        --slowWorkers;
    }
    if (!job->forScreen)
        makeRoomLocked(*job, outcome.picture);
    job->picture = std::move(outcome.picture);
    job->stamp = outcome.stamp;
    job->state = Job::Done;
    const quint64 ready = settleScreenLocked(*job, outcome.failed, outcome.failure);
    const bool detail = job->atLeast.isValid() && !job->picture.isNull() && !outcome.changed && !job->dropped;
    if ((ready || detail) && !job->picture.isNull()) {
        // What else is held of the file goes: this is what the screen shows now.
        for (const JobPtr &other : std::deque<JobPtr>(jobs))
            if (other != job && other->path == path && other->state == Job::Done)
                forgetLocked(other);
    }
    if ((job->picture.isNull() || outcome.changed) && !job->dropped) {
        // Nothing to hold: a later request decodes the file anew.
        job->dropped = true;
        jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
    }
    if (job->forScreen)
        trimLocked();
    finished.notify_all();
    tellOwnerLocked(path, ready, detail ? job->picture : LoadedPicture(), job->stamp);
    // In a quick run of steps the window has moved on while this was decoded; it is shown while
    // the picture asked for last is still on its way.
    if (job->passed && !job->picture.isNull() && !outcome.changed && screenPending() && path != screen.path)
        tellPassedLocked(path, job->stamp, job->picture);
}

void PicturePrefetcher::Shared::makeRoomLocked(const Job &job, LoadedPicture &picture)
{
    if (!roomLocked(job, bytesOf(picture)))
        picture = {};
}

bool PicturePrefetcher::Shared::roomLocked(const Job &job, qint64 bytes)
{
    // A picture is worth more than a copy, which is made again in a moment once it is shown.
    if (!job.dropped)
        dropCopiesLocked(&job, bytes);
    // Two decodes run at once, each measured against what was held when it began, and they
    // may end in either order: farther neighbours held make room for a nearer one.
    while (job.rank >= 0 && !job.dropped && heldLocked(&job) + bytes > budget) {
        JobPtr farthest;
        for (const JobPtr &other : jobs)
            if (other->state == Job::Done && !other->forScreen && other->path != current && other->rank > job.rank
                && (!farthest || other->rank > farthest->rank))
                farthest = other;
        if (!farthest)
            break;
        forgetLocked(farthest);
    }
    return heldLocked(&job) + bytes <= budget;
}

bool PicturePrefetcher::Shared::roomForCopyLocked(const Job &held, qint64 bytes, qint64 coming)
{
    if (held.path == current)
        return true;
    // Copies only fill what the pictures leave of the budget: they never push a picture out. The
    // next step's copy is worth more than one of a farther neighbour, such as the picture just left.
    while (heldLocked(nullptr) - held.picture.prescaled.sizeInBytes() + coming + bytes > budget) {
        const JobPtr farther = held.rank >= 0 ? farthestCopyLocked(&held, held.rank) : JobPtr();
        if (!farther)
            return false;
        farther->picture.prescaled = QImage();
    }
    return true;
}

void PicturePrefetcher::Shared::queueCopyLocked(const JobPtr &decoded, QSize size, bool urgent)
{
    if (decoded->picture.prescaled.size() != size)
        queueScaleLocked(decoded->path, decoded->stamp, decoded->picture.image, size, decoded->rank, urgent);
}

void PicturePrefetcher::Shared::queueScaleLocked(const QString &path, const FileStamp &stamp, const QImage &picture,
                                                 QSize size, int rank, bool urgent)
{
    // One copy of a file on its way at a time: a copy of another size or picture not yet begun goes.
    for (const JobPtr &job : std::deque<JobPtr>(jobs)) {
        if (job->kind != Job::Scale || job->path != path || job->dropped)
            continue;
        if (job->source.cacheKey() == picture.cacheKey() && job->copySize == size && job->stamp == stamp) {
            if (urgent && !job->urgent && job->state == Job::Queued) {
                job->urgent = true;
                jobs.erase(std::find(jobs.begin(), jobs.end(), job));
                placeLocked(job);
            }
            return;
        }
        if (job->state == Job::Queued)
            forgetLocked(job);
    }
    auto job = std::make_shared<Job>();
    job->kind = Job::Scale;
    job->path = path;
    job->stamp = stamp;
    job->source = picture;
    job->copySize = size;
    job->rank = rank;
    job->urgent = urgent;
    placeLocked(job);
    wake.notify_all();
}

void PicturePrefetcher::Shared::placeLocked(const JobPtr &job)
{
    // A copy for the screen comes behind the decodes for the screen and that of the next step's
    // picture, which a quick run of steps shows next, before the copy would be looked at; one for
    // a neighbour behind every job queued, as a neighbour's decode is worth more than a nearer
    // one's copy. (Jobs stay where they are once begun, so queued ones may stand behind them.)
    const auto ahead = std::find_if(jobs.rbegin(), jobs.rend(), [&](const JobPtr &j) {
        return j->state == Job::Queued
               && (!job->urgent || j->forScreen || j->urgent || (j->kind == Job::Decode && j->rank == 0));
    });
    if (ahead != jobs.rend()) {
        jobs.insert(ahead.base(), job);
        return;
    }
    jobs.insert(std::find_if(jobs.begin(), jobs.end(), [](const JobPtr &j) { return j->state == Job::Queued; }), job);
}

void PicturePrefetcher::Shared::queueFirstNeighboursLocked(const Job &first, const QStringList &names)
{
    // The first steps after start show the neighbours. They are decoded as soon as the first
    // picture is, as the first steps would decode them, rather than once the window has shown
    // it: a step soon after start more often finds its picture ready. Not beside it: on two
    // cores, one of them building the window, that would hold the first picture up. The view
    // asks for them again once it knows its size.
    if (first.path.isEmpty() || stop)
        return;
    const QList<int> near = stepNeighbours(first.index, int(names.size()), true, [](int) { return true; });
    int rank = 0;
    for (const int n : near) {
        if (n == first.index)
            continue;
        const QString path = first.listing->folder() + QLatin1Char('/') + names.at(n);
        const bool known = std::any_of(jobs.begin(), jobs.end(), [&](const JobPtr &j) { return j->path == path; });
        if (known)
            continue;
        auto job = std::make_shared<Job>();
        job->path = path;
        job->shown = first.shown;
        job->rank = rank++;
        placeLocked(job);
    }
    wake.notify_all();
}

void PicturePrefetcher::Shared::finishScaleLocked(const JobPtr &job, QImage copy)
{
    running.erase(std::remove(running.begin(), running.end(), job), running.end());
    if (job->slow) {
        job->slow = false;
        --slowWorkers;
    }
    job->state = Job::Done;
    const bool wanted = !job->dropped && !copy.isNull();
    forgetLocked(job);
    finished.notify_all();
    if (!wanted)
        return;
    const qint64 sourceKey = job->source.cacheKey();
    job->source = QImage();
    // Held with the picture it was made of, while that is held: for a neighbour within the budget.
    for (const JobPtr &held : jobs) {
        if (held->kind == Job::Decode && held->state == Job::Done && !held->dropped && held->path == job->path
            && held->stamp == job->stamp && held->picture.image.cacheKey() == sourceKey
            && roomForCopyLocked(*held, copy.sizeInBytes()))
            held->picture.prescaled = copy;
    }
    if (job->path != current && job->path != screen.path)
        return;
    postNewsLocked([path = job->path, stamp = job->stamp, sourceKey, copy](PicturePrefetcher *receiver) {
        emit receiver->prescaledReady(path, stamp, sourceKey, copy);
    });
}

void PicturePrefetcher::Shared::tellOwnerLocked(const QString &path, quint64 ready, const LoadedPicture &detail,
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

void PicturePrefetcher::Shared::tellPassedLocked(const QString &path, const FileStamp &stamp,
                                                 const LoadedPicture &picture)
{
    postNewsLocked([path, stamp, picture](PicturePrefetcher *receiver) {
        emit receiver->passedPictureReady(path, stamp, picture);
    });
}
