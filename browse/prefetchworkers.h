#pragma once
#include "browse/prefetchjob.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// The prefetcher's worker threads, the jobs they run, and the watch that keeps them going. Two
// workers keep both cores busy. One stuck in a slow decode gets another beside it, up to a few in
// all: a decoder that never ends holds a thread for good, and a folder of such files must not make
// threads without end. Used under the prefetcher's lock; only the GUI thread touches the threads
// themselves, a worker that ends says so.
class PrefetchWorkers {
public:
    static constexpr int kWorkers = 2;
    static constexpr int kMostThreads = 8;
    // Twice what a 24-megapixel photo takes to decode in full on two busy cores.
    static constexpr std::chrono::milliseconds kSlowAfter{2000};

    // Starts threads running work until kWorkers of them are not stuck.
    void topUp(const std::function<void()> &work);
    // Every little while as long as anything is decoded: a worker whose job has run longer than
    // kSlowAfter counts as stuck, and another starts beside it. Gives the threads of the workers
    // that have ended, to be joined outside the lock.
    std::vector<std::thread> watch(PrefetchJob::Clock::time_point now, const std::function<void()> &work);

    // A worker begins a job, and ends it.
    void begin(const PrefetchJobPtr &job);
    void end(const PrefetchJobPtr &job);
    // The jobs being run, also those dropped meanwhile.
    const std::vector<PrefetchJobPtr> &running() const { return m_running; }
    // A worker was added while one was stuck: one of them is one too many now, and ends.
    bool oneTooMany() const { return m_count - m_slow > kWorkers; }
    // Said by a worker that ends, before it lets go of the lock.
    void leave();

    // At the prefetcher's end: every thread, and which of them are inside a job and are left to
    // end on their own.
    std::vector<std::thread> takeThreads();
    std::vector<std::thread::id> busyThreads() const;

    // Worker threads of every prefetcher that have not ended yet, also those of prefetchers gone.
    static int threadsRunning();
    // Said by a worker thread as the last thing it does.
    static void threadEnded();

private:
    int m_count = 0;
    int m_slow = 0;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_ended;
    std::vector<PrefetchJobPtr> m_running;
};
