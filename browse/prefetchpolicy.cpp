/*
 * Decides the order of the job list and which jobs count as a match, without changing anything but
 * the list it is given. The order is the priority: place and queueNeighbour choose where a job
 * goes in, and next takes the first queued one from the front. When the view moves, staysFor tells
 * which jobs survive and decodeComing prevents a second decode of the same file. Callers must keep
 * the list from changing during a call.
 */
#include "browse/prefetchpolicy.h"
#include "browse/folderlisting.h"
#include "browse/stepping.h"
#include "view/prescale.h"

namespace PrefetchPolicy {

QSize prescaledSize(const LoadedPicture &picture, const ShownSize &shown, qreal ratio)
{
    if (ratio <= 0 || shown.isNatural() || picture.isNull())
        return {};
    // The target comes from the natural size, but the check uses the decoded image, which may
    // already be reduced.
    const QSize device = Prescale::devicePixels(shown.of(picture.natural), ratio);
    return Prescale::smoothed(picture.image.size(), device) ? device : QSize();
}

bool usable(const PrefetchJob &job, const QString &path, const FileStamp &stamp, const ShownSize &shown)
{
    // The stamp must match, so a picture decoded before the file changed is not used.
    return job.kind == PrefetchJob::Decode && job.path == path && job.state == PrefetchJob::Done && !job.dropped
           && job.stamp == stamp && job.picture.sufficesFor(shown);
}

PrefetchJobPtr next(const PrefetchJobs &jobs, bool prescaling)
{
    const auto next = std::find_if(jobs.begin(), jobs.end(), [prescaling](const PrefetchJobPtr &j) {
        return j->state == PrefetchJob::Queued && (j->kind == PrefetchJob::Decode || prescaling);
    });
    return next != jobs.end() ? *next : PrefetchJobPtr();
}

void place(PrefetchJobs &jobs, const PrefetchJobPtr &job)
{
    // Searches from the back. With screen decode S and neighbours of rank 0, 1 and 2 queued, an
    // urgent prescale P passes 2 and 1 and stops at 0, giving S, 0, P, 1, 2.
    const auto ahead = std::find_if(jobs.rbegin(), jobs.rend(), [&](const PrefetchJobPtr &j) {
        return j->state == PrefetchJob::Queued
               && (!job->urgent || j->forScreen || j->urgent || (j->kind == PrefetchJob::Decode && j->rank == 0));
    });
    if (ahead != jobs.rend()) {
        jobs.insert(ahead.base(), job);
        return;
    }
    // Nothing queued goes ahead of it, so it becomes the first queued job, or the last entry when
    // none is queued.
    jobs.insert(std::find_if(jobs.begin(), jobs.end(),
                             [](const PrefetchJobPtr &j) { return j->state == PrefetchJob::Queued; }),
                job);
}

void queueNeighbour(PrefetchJobs &jobs, const PrefetchJobPtr &job)
{
    const auto firstBegun = std::find_if(jobs.begin(), jobs.end(),
                                         [](const PrefetchJobPtr &j) { return j->state != PrefetchJob::Queued; });
    jobs.insert(firstBegun, job);
}

bool staysFor(const PrefetchJob &job, const QStringList &neighbours, const ShownSize &shown)
{
    // Jobs queued for earlier neighbours go even if still wanted, so that they can be queued again
    // in the new order; a running one stays, as it cannot be stopped.
    return neighbours.contains(job.path) && !(job.state == PrefetchJob::Done && !job.picture.sufficesFor(shown))
           && !(job.state == PrefetchJob::Queued && !job.forScreen);
}

bool decodeComing(const PrefetchJobs &jobs, const QString &path, const ShownSize &shown)
{
    return std::any_of(jobs.begin(), jobs.end(), [&](const PrefetchJobPtr &j) {
        return j->kind == PrefetchJob::Decode && j->path == path
               && (j->state != PrefetchJob::Done || j->picture.sufficesFor(shown));
    });
}

bool takesOver(const PrefetchJob &job, const QString &path, const ShownSize &shown)
{
    // A valid atLeast marks a decode for detail; it is taken over only when the natural size is
    // wanted.
    return job.kind == PrefetchJob::Decode && job.path == path && job.state == PrefetchJob::Running
           && !(job.atLeast.isValid() && !shown.isNatural());
}

int decodeThreads(const PrefetchJob &job, bool afterPause, std::size_t running)
{
    // The count includes this decode, so 1 means it runs alone.
    return job.forScreen && afterPause && running == 1 ? 2 : 1;
}

QStringList firstNeighbours(const PrefetchJob &first, const QStringList &names)
{
    QStringList paths;
    // The index refers to names, so both must come from the same listing.
    for (const int n : stepNeighbours(first.index, int(names.size()), true, [](int) { return true; })) {
        if (n != first.index)
            paths.append(first.listing->folder() + QLatin1Char('/') + names.at(n));
    }
    return paths;
}

} // namespace PrefetchPolicy
