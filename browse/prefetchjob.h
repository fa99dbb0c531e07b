#pragma once
#include "browse/filestamp.h"
#include "picture/loadedpicture.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

class FolderListing;

// One piece of the prefetcher's work: a decode of a file, or a picture decoded before prescaled
// for the view (view/prescale.h). Queued, then run by a worker, then done; a decode done holds its
// picture until it is forgotten.
struct PrefetchJob {
    using Clock = std::chrono::steady_clock;
    enum Kind { Decode, Prescale } kind = Decode;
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
    qreal ratio = 0;     // decoded ahead: prescaled next for this many device pixels per pixel
    bool urgent = false; // a prescale for the screen: behind its decodes, ahead of the neighbours
    QImage source;       // a prescale: of this picture, decoded from the file as stamp says
    QSize prescaledSize; // ... to this size in device pixels
};
using PrefetchJobPtr = std::shared_ptr<PrefetchJob>;

// The queued jobs first, in the order they are to begin, then those running and done. (Jobs stay
// where they are once begun, so queued ones may stand behind them.)
using PrefetchJobs = std::deque<PrefetchJobPtr>;

// The picture asked for to be shown: ready, failed, or still being decoded.
struct ScreenPicture {
    quint64 ticket = 0; // the request; its later news carry the same number
    bool done = false;
    bool failed = false;
    QString failure; // the decoder's own words
    LoadedPicture picture;
    QString path;
    FileStamp stamp;
};

// Takes the job off the list for good. A running one cannot be stopped: what it gives is thrown
// away when it ends.
inline void forget(PrefetchJobs &jobs, const PrefetchJobPtr &job)
{
    job->dropped = true;
    jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
}
