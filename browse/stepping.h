#pragma once
#include <functional>

// The search of a step or a slideshow tick: starts beside the current entry, wraps at the ends
// and tests the current entry last. Returns -1 when no entry is ticked (or the list is empty).
int findTicked(int nummer, int antal, bool forward, const std::function<bool(int)> &ticked);
