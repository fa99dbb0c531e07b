#include "browse/prefetcher.h"
#include "browse/picturelist.h"
#include "platform/nativepath.h"

#include <QMetaObject>
#include <algorithm>
#include <limits>
#include <sys/stat.h>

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

PicturePrefetcher::PicturePrefetcher(qint64 budgetBytes, QObject *parent) : QObject(parent), m_budget(budgetBytes)
{
    prepareBackgroundDecoding();
    for (int i = 0; i < 2; ++i)
        m_workers.emplace_back([this] { work(); });
}

PicturePrefetcher::~PicturePrefetcher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

qint64 PicturePrefetcher::heldLocked(const Job *except) const
{
    // The picture on screen costs nothing extra: the view shares it.
    qint64 bytes = 0;
    for (const JobPtr &job : m_jobs)
        if (job.get() != except && job->state == Job::Done && job->path != m_current)
            bytes += job->picture.image.sizeInBytes();
    return bytes;
}

qint64 PicturePrefetcher::heldBytes() const
{
    const std::lock_guard lock(m_mutex);
    return heldLocked(nullptr);
}

void PicturePrefetcher::forgetLocked(const JobPtr &job)
{
    // A running decode cannot be stopped; its result is thrown away when it ends.
    job->dropped = true;
    m_jobs.erase(std::remove(m_jobs.begin(), m_jobs.end(), job), m_jobs.end());
}

void PicturePrefetcher::want(const QString &current, const QStringList &neighbours, const ShownSize &shown)
{
    {
        const std::lock_guard lock(m_mutex);
        m_current = current;
        const std::deque<JobPtr> jobs = m_jobs;
        for (const JobPtr &job : jobs) {
            if (job->path == current)
                continue;
            const bool neighbour = neighbours.contains(job->path);
            if (!neighbour || (job->state == Job::Done && !job->picture.sufficesFor(shown))
                || (job->state == Job::Queued && !job->forScreen))
                forgetLocked(job);
        }
        // The picture that was on screen a moment ago may be too big to hold as a neighbour;
        // the farther neighbours go first.
        for (auto path = neighbours.crbegin(); path != neighbours.crend() && heldLocked(nullptr) > m_budget; ++path) {
            for (const JobPtr &job : std::deque<JobPtr>(m_jobs))
                if (job->path == *path && job->state == Job::Done && job->path != current)
                    forgetLocked(job);
        }
        for (const QString &path : neighbours) {
            const bool held = std::any_of(m_jobs.begin(), m_jobs.end(), [&](const JobPtr &j) {
                return j->path == path && (j->state != Job::Done || j->picture.sufficesFor(shown));
            });
            if (held || path == current)
                continue;
            auto job = std::make_shared<Job>();
            job->path = path;
            job->shown = shown;
            // Queued behind the other queued ones, ahead of what is running or done.
            const auto firstStarted = std::find_if(m_jobs.begin(), m_jobs.end(),
                                                   [](const JobPtr &j) { return j->state != Job::Queued; });
            m_jobs.insert(firstStarted, job);
        }
    }
    m_wake.notify_all();
}

void PicturePrefetcher::wantFirst(const QString &folder, int index, const ShownSize &shown)
{
    {
        const std::lock_guard lock(m_mutex);
        auto job = std::make_shared<Job>();
        job->folder = folder;
        job->index = index;
        job->forScreen = true;
        job->shown = shown;
        m_jobs.push_front(job);
    }
    m_wake.notify_all();
}

void PicturePrefetcher::wantDetail(const QString &path, QSize atLeast)
{
    {
        const std::lock_guard lock(m_mutex);
        for (const JobPtr &job : std::deque<JobPtr>(m_jobs)) {
            if (job->path != path || !job->forScreen || job->state == Job::Done)
                continue;
            if (job->atLeast.width() >= atLeast.width() && job->atLeast.height() >= atLeast.height())
                return; // already on its way
            if (job->state == Job::Queued)
                forgetLocked(job);
        }
        auto job = std::make_shared<Job>();
        job->path = path;
        job->forScreen = true;
        job->atLeast = atLeast;
        job->shown = [atLeast](QSize) { return atLeast; };
        m_jobs.push_front(job);
    }
    m_wake.notify_all();
}

LoadedPicture PicturePrefetcher::take(const QString &path, const FileStamp &stamp, const ShownSize &shown, bool wait)
{
    std::unique_lock lock(m_mutex);
    auto usable = [&](const JobPtr &j) {
        return j->path == path && j->state == Job::Done && !j->dropped && j->stamp == stamp
               && j->picture.sufficesFor(shown);
    };
    for (;;) {
        const auto ready = std::find_if(m_jobs.begin(), m_jobs.end(), usable);
        if (ready != m_jobs.end())
            return (*ready)->picture;
        // A decode under way started earlier than one started now would; wait for it. Not for
        // one bringing detail for a zoom, though, when a reduced picture would do.
        const auto running = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const JobPtr &j) {
            return j->path == path && j->state == Job::Running && !(j->atLeast.isValid() && shown);
        });
        if (running == m_jobs.end() || !wait)
            break;
        const JobPtr job = *running;
        m_finished.wait(lock, [&] { return job->state == Job::Done || m_stop; });
        if (m_stop)
            break;
    }
    if (wait) {
        for (const JobPtr &job : std::deque<JobPtr>(m_jobs))
            if (job->path == path && job->state == Job::Queued && !job->forScreen)
                forgetLocked(job);
    }
    return {};
}

void PicturePrefetcher::keep(const QString &path, const FileStamp &stamp, const LoadedPicture &picture)
{
    const std::lock_guard lock(m_mutex);
    // Whatever else is held of the file goes: this one is what the screen shows now.
    for (const JobPtr &job : std::deque<JobPtr>(m_jobs))
        if (job->path == path && job->state == Job::Done)
            forgetLocked(job);
    auto job = std::make_shared<Job>();
    job->path = path;
    job->state = Job::Done;
    job->picture = picture;
    job->stamp = stamp;
    m_jobs.push_back(job);
}

bool PicturePrefetcher::idle() const
{
    const std::lock_guard lock(m_mutex);
    return m_pendingNews == 0 && std::none_of(m_jobs.begin(), m_jobs.end(), [](const JobPtr &j) {
               return j->state != Job::Done;
           });
}

void PicturePrefetcher::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stop || std::any_of(m_jobs.begin(), m_jobs.end(),
                                         [](const JobPtr &j) { return j->state == Job::Queued; });
        });
        if (m_stop)
            return;
        const JobPtr job = *std::find_if(m_jobs.begin(), m_jobs.end(),
                                         [](const JobPtr &j) { return j->state == Job::Queued; });
        job->state = Job::Running;
        // Pictures asked for by the view are for the screen, not held in reserve.
        const qint64 room = job->forScreen ? std::numeric_limits<qint64>::max() : m_budget - heldLocked(job.get());
        QString path = job->path;
        const ShownSize shown = job->shown;
        const QString folder = job->folder;
        const int index = job->index;
        lock.unlock();

        if (path.isEmpty()) {
            const QStringList names = listPictureFiles(folder);
            if (index >= 0 && index < names.size())
                path = folder + QLatin1Char('/') + names.at(index);
            lock.lock();
            job->path = path;
            lock.unlock();
        }
        LoadedPicture picture;
        FileStamp stamp = FileStamp::of(path);
        if (stamp.isFile() && room > 0) {
            picture = decodeInBackground(path, shown, room);
            // Changed while it was read: neither version can be trusted.
            if (!(FileStamp::of(path) == stamp))
                picture = {};
        }

        lock.lock();
        // Two decodes run at once, each measured against what was held when it began.
        if (!job->forScreen && heldLocked(job.get()) + picture.image.sizeInBytes() > m_budget)
            picture = {};
        job->picture = std::move(picture);
        job->stamp = stamp;
        job->state = Job::Done;
        if (job->picture.isNull() && !job->dropped) {
            // Nothing to hold: the GUI thread loads the file itself when it gets there.
            job->dropped = true;
            m_jobs.erase(std::remove(m_jobs.begin(), m_jobs.end(), job), m_jobs.end());
        }
        m_finished.notify_all();
        ++m_pendingNews;
        QMetaObject::invokeMethod(
            this,
            [this, path] {
                {
                    const std::lock_guard news(m_mutex);
                    --m_pendingNews;
                }
                emit decoded(path);
            },
            Qt::QueuedConnection);
    }
}
