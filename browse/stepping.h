#pragma once
#include <QList>

#include <functional>

// The search of a step or a slideshow tick: starts beside the current entry, wraps at the ends
// and tests the current entry last. Returns -1 when no entry is ticked (or the list is empty).
int findTicked(int nummer, int antal, bool forward, const std::function<bool(int)> &ticked);

// What the next steps may show, nearest first, each once: the next step on the road, a step back,
// and one more on the road, which a quick run of steps reaches soon. May hold nummer itself.
QList<int> stepNeighbours(int nummer, int antal, bool forward, const std::function<bool(int)> &ticked);
