#pragma once
#include "browse/prefetchjob.h"

#include <QStringList>

// What the pictures decoded ahead may take, over the prefetcher's list of jobs. Pictures come
// first; prescaled pictures fill what the pictures leave and give way to them. The picture on
// screen costs nothing extra (the view shares it), and pictures decoded for the screen are held
// outside the budget until the view asks for its neighbours. Used under the prefetcher's lock.
class MemoryBudget {
public:
    // jobs and current (the path of the picture on screen) are the prefetcher's own, read as
    // they are at each call.
    MemoryBudget(qint64 bytes, PrefetchJobs &jobs, const QString &current);

    qint64 bytes() const { return m_bytes; }
    // What the pictures done take, but except's; without their prescaled pictures when
    // prescaledToo is false.
    qint64 held(const PrefetchJob *except = nullptr, bool prescaledToo = true) const;
    static qint64 bytesOf(const LoadedPicture &picture);

    // Prescaled pictures held for neighbours go, the farthest first, until more bytes besides
    // what is held fit the budget.
    void dropPrescaled(const PrefetchJob *except, qint64 more);
    // The view asks for these neighbours: the picture that was on screen a moment ago may be too
    // big to hold as one. The prescaled pictures go first, then the farther neighbours.
    void fitNeighbours(const QStringList &neighbours);
    // Pictures held beyond the budget go, the longest held first; the one for the screen at
    // screenPath stays.
    void trim(const QString &screenPath);
    // Whether a picture of bytes decoded by job fits. Prescaled pictures go to make room, and,
    // as two decodes run at once and may end in either order, farther neighbours held make room
    // for a nearer one.
    bool roomFor(const PrefetchJob &job, qint64 bytes);
    // Whether a prescaled picture of bytes fits beside the picture decoded holds, with coming bytes
    // of others on their way; prescaled pictures of farther neighbours go to make room.
    bool roomForPrescaled(const PrefetchJob &decoded, qint64 bytes, qint64 coming = 0);

private:
    // The held picture with a prescaled one that is farthest from the one on screen, farther than
    // rank nearer (-1: any); one that is no neighbour at all counts as farthest.
    PrefetchJobPtr farthestPrescaled(const PrefetchJob *except, int nearer = -1) const;

    const qint64 m_bytes;
    PrefetchJobs &m_jobs;
    const QString &m_current;
};
