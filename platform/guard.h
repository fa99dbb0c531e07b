#pragma once
#include <functional>

// Runs an entry point that Qt calls; an escaping exception is shown in the error box and
// swallowed, so no exception ever crosses the event loop.
void guarded(const std::function<void()> &body);
