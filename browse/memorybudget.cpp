/*
 * Adds up the bytes of the finished pictures in the shared job list and frees some until the rest
 * fits. Room is made in two ways: clearing a job's prescaled image, which keeps its picture, or
 * forgetting the job altogether. No total is stored; the loops ask held() again after each
 * removal, and they end when the sum fits or nothing more may go.
 */
#include "browse/memorybudget.h"

#include <limits>

// Both references must outlive the budget; JobBoard declares jobs and current ahead of it, so they
// are destroyed after it.
MemoryBudget::MemoryBudget(qint64 bytes, PrefetchJobs &jobs, const QString &current)
    : m_bytes(bytes), m_jobs(jobs), m_current(current)
{
}

qint64 MemoryBudget::bytesOf(const LoadedPicture &picture)
{
    return picture.image.sizeInBytes() + picture.prescaled.sizeInBytes();
}

qint64 MemoryBudget::held(const PrefetchJob *except, bool prescaledToo) const
{
    qint64 bytes = 0;
    for (const PrefetchJobPtr &job : m_jobs)
        if (job.get() != except && job->state == PrefetchJob::Done && job->path != m_current)
            bytes += prescaledToo ? bytesOf(job->picture) : job->picture.image.sizeInBytes();
    return bytes;
}

PrefetchJobPtr MemoryBudget::farthestPrescaled(const PrefetchJob *except, int nearer) const
{
    // A negative rank marks no neighbour and becomes the largest distance, so it goes before rank
    // 3, say.
    const auto distance = [](const PrefetchJob &job) {
        return job.rank < 0 ? std::numeric_limits<int>::max() : job.rank;
    };
    PrefetchJobPtr farthest;
    // The comparison with nearer is strict: nearer 2 spares rank 2 but offers rank 3 or a job with
    // no rank.
    for (const PrefetchJobPtr &other : m_jobs)
        if (other.get() != except && other->state == PrefetchJob::Done && other->path != m_current
            && !other->picture.prescaled.isNull() && (nearer < 0 || distance(*other) > nearer)
            && (!farthest || distance(*other) > distance(*farthest)))
            farthest = other;
    return farthest;
}

void MemoryBudget::dropPrescaled(const PrefetchJob *except, qint64 more)
{
    // With a budget of 100 and 30 more to come, prescaled images go until at most 70 are held.
    while (held(except) + more > m_bytes) {
        const PrefetchJobPtr farthest = farthestPrescaled(except);
        // Only pictures are left, so the sum may still be too high; callers that need to know ask
        // held() again.
        if (!farthest)
            return;
        farthest->picture.prescaled = QImage();
    }
}

void MemoryBudget::fitNeighbours(const QStringList &neighbours)
{
    dropPrescaled(nullptr, 0);
    for (auto path = neighbours.crbegin(); path != neighbours.crend() && held() > m_bytes; ++path) {
        // Walks a copy, since forget() changes m_jobs during the loop.
        for (const PrefetchJobPtr &job : PrefetchJobs(m_jobs))
            if (job->path == *path && job->state == PrefetchJob::Done && job->path != m_current)
                forget(m_jobs, job);
    }
}

void MemoryBudget::trim(const QString &screenPath)
{
    while (held() > m_bytes) {
        PrefetchJobPtr oldest;
        for (const PrefetchJobPtr &job : m_jobs)
            if (job->state == PrefetchJob::Done && job->path != m_current && job->path != screenPath
                && (!oldest || job->started < oldest->started))
                oldest = job;
        // What remains is exempt, so the budget may stay exceeded here.
        if (!oldest)
            return;
        forget(m_jobs, oldest);
    }
}

bool MemoryBudget::roomFor(const PrefetchJob &job, qint64 bytes)
{
    // A picture is worth more than a prescaled one, which is made again in a moment once shown.
    if (!job.dropped)
        dropPrescaled(&job, bytes);
    // A job of rank 1 can push out rank 3 and then rank 2, but not its equals or a picture with a
    // negative rank. A dropped job, or one that is no neighbour itself, pushes out nothing and
    // only gets the answer below.
    while (job.rank >= 0 && !job.dropped && held(&job) + bytes > m_bytes) {
        PrefetchJobPtr farthest;
        for (const PrefetchJobPtr &other : m_jobs)
            if (other->state == PrefetchJob::Done && !other->forScreen && other->path != m_current
                && other->rank > job.rank && (!farthest || other->rank > farthest->rank))
                farthest = other;
        if (!farthest)
            break;
        forget(m_jobs, farthest);
    }
    return held(&job) + bytes <= m_bytes;
}

bool MemoryBudget::roomForPrescaled(const PrefetchJob &decoded, qint64 bytes, qint64 coming)
{
    // held() leaves out the picture on screen, so its prescaled image needs no room.
    if (decoded.path == m_current)
        return true;
    // The next step's prescaled picture is worth more than one of a farther neighbour, such as the
    // picture just left.
    while (held() - decoded.picture.prescaled.sizeInBytes() + coming + bytes > m_bytes) {
        const PrefetchJobPtr farther = decoded.rank >= 0 ? farthestPrescaled(&decoded, decoded.rank) : PrefetchJobPtr();
        if (!farther)
            return false;
        farther->picture.prescaled = QImage();
    }
    return true;
}
