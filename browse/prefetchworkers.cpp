/*
 * Keeps count of worker threads so that a slow job does not leave too few of them free. The
 * difference of m_count and m_slow decides whether topUp() starts another; begin() and end()
 * bracket a job, and watch() marks it slow in between. A thread cannot join itself, so leave()
 * only notes its id, and the next watch() hands the matching std::thread out.
 */
#include "browse/prefetchworkers.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> g_threadsRunning{0};
} // namespace

void PrefetchWorkers::topUp(const std::function<void()> &work)
{
    // With two workers both slow, 2 - 2 is below 2, so two more start; at 8 threads none does,
    // even if all are slow.
    while (m_count - m_slow < kWorkers && m_count < kMostThreads) {
        ++m_count;
        ++g_threadsRunning;
        m_threads.emplace_back(work);
    }
}

std::vector<std::thread> PrefetchWorkers::watch(PrefetchJob::Clock::time_point now, const std::function<void()> &work)
{
    for (const PrefetchJobPtr &job : m_running) {
        if (!job->slow && now - job->started >= kSlowAfter) {
            job->slow = true;
            ++m_slow;
        }
    }
    topUp(work);
    std::vector<std::thread> ending;
    for (const std::thread::id id : std::exchange(m_ended, {})) {
        const auto gone = std::find_if(m_threads.begin(), m_threads.end(),
                                       [id](const std::thread &t) { return t.get_id() == id; });
        if (gone != m_threads.end()) {
            ending.push_back(std::move(*gone));
            m_threads.erase(gone);
        }
    }
    return ending;
}

void PrefetchWorkers::begin(const PrefetchJobPtr &job)
{
    job->state = PrefetchJob::Running;
    job->started = PrefetchJob::Clock::now();
    job->worker = std::this_thread::get_id();
    m_running.push_back(job);
}

void PrefetchWorkers::end(const PrefetchJobPtr &job)
{
    m_running.erase(std::remove(m_running.begin(), m_running.end(), job), m_running.end());
    // A slow job that ends after all frees its worker: with 3 workers and 1 slow, the difference
    // goes from 2 to 3 and oneTooMany() turns true.
    if (job->slow) {
        job->slow = false;
        --m_slow;
    }
}

void PrefetchWorkers::leave()
{
    --m_count;
    m_ended.push_back(std::this_thread::get_id());
}

std::vector<std::thread> PrefetchWorkers::takeThreads()
{
    return std::exchange(m_threads, {});
}

std::vector<std::thread::id> PrefetchWorkers::busyThreads() const
{
    std::vector<std::thread::id> busy;
    for (const PrefetchJobPtr &job : m_running)
        busy.push_back(job->worker);
    return busy;
}

int PrefetchWorkers::threadsRunning()
{
    return g_threadsRunning.load();
}

void PrefetchWorkers::threadEnded()
{
    --g_threadsRunning;
}
