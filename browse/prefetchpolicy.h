#pragma once
#include "browse/prefetchjob.h"

#include <QStringList>

#include <cstddef>

// What the prefetcher decodes and prescales next, and what it lets go: rules over its list of
// jobs, with no threads, clocks or locks of their own.
namespace PrefetchPolicy {

// The size a view that shows pictures at shown, with ratio device pixels per pixel, paints this
// picture prescaled to; invalid when it paints the picture itself just as fast (enlarged or at
// its own size).
QSize prescaledSize(const LoadedPicture &picture, const ShownSize &shown, qreal ratio);

// A decode done of path, from the file as stamp describes it, with detail enough for shown.
bool usable(const PrefetchJob &job, const QString &path, const FileStamp &stamp, const ShownSize &shown);

// The first job queued that may begin now (null when none): prescales only when prescaling is
// allowed.
PrefetchJobPtr next(const PrefetchJobs &jobs, bool prescaling);

// Puts a job in line. A prescale for the screen comes behind the decodes for the screen and that
// of the next step's picture, which a quick run of steps shows next, before the prescaled picture
// would be looked at; any other job behind every job queued, as a neighbour's decode is worth
// more than a nearer one's prescale.
void place(PrefetchJobs &jobs, const PrefetchJobPtr &job);
// Puts a neighbour's decode in line behind the other queued jobs, ahead of what is running or
// done.
void queueNeighbour(PrefetchJobs &jobs, const PrefetchJobPtr &job);

// Whether a job stays when the view asks for these neighbours at shown: one of a neighbour, but
// not one queued ahead for other neighbours, nor a picture held without detail enough. (The
// picture on screen and the request for the screen are the caller's to keep.)
bool staysFor(const PrefetchJob &job, const QStringList &neighbours, const ShownSize &shown);
// Whether a decode of path is held, or on its way, with detail enough for shown: no other is
// queued.
bool decodeComing(const PrefetchJobs &jobs, const QString &path, const ShownSize &shown);
// Whether the request for the screen takes over this running decode of path: it started earlier
// than one started now would. Not one bringing detail for a zoom, though, when a reduced picture
// would do.
bool takesOver(const PrefetchJob &job, const QString &path, const ShownSize &shown);

// Threads a decode may take: both cores for the picture the view waits for, where nothing else is
// decoded and no run of steps goes on (afterPause). A decode that the next key passes cannot be
// stopped, and two threads of it would hold the cores the next picture needs.
int decodeThreads(const PrefetchJob &job, bool afterPause, std::size_t running);

// The files the first steps after start show, nearest first, of the listing's names; the first
// picture itself aside.
QStringList firstNeighbours(const PrefetchJob &first, const QStringList &names);

} // namespace PrefetchPolicy
