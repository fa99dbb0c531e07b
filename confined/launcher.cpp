/*
 * Hands each launch to a single long-lived thread and blocks the caller until posix_spawn has
 * returned. A launch becomes a job in a queue, the thread runs jobs one at a time in the order
 * they came, and the result goes back through the caller's own variables. One mutex guards both
 * the queue and the completion flags, with one condition for new work and another for finished
 * work.
 */
#include "confined/launcher.h"
#include "platform/lasting.h"

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <queue>
#include <signal.h>
#include <spawn.h>
#include <thread>
#include <vector>

namespace HelperLauncher {

namespace {

class Starter {
public:
    Starter()
    {
        // Never joined: it ends with the process, and only then may the helpers go.
        std::thread([this] { serve(); }).detach();
    }

    // Must not be called from within a job: the only thread that could finish it would be waiting
    // here.
    void run(const std::function<void()> &job)
    {
        std::unique_lock lock(m_mutex);
        bool done = false;
        // Capturing job and done by reference holds because run does not return before done is
        // set.
        m_jobs.push([&] {
            job();
            const std::lock_guard doneLock(m_mutex);
            done = true;
            // Callers share this condition, so all are woken and each checks its own flag.
            m_done.notify_all();
        });
        m_ready.notify_one();
        m_done.wait(lock, [&] { return done; });
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop();
            }
            // Runs with the mutex released, as the queued wrapper locks it again to set done.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_done;
    std::queue<std::function<void()>> m_jobs;
};

Starter &starter()
{
    // Its thread outlives every static destructor.
    return lasting<Starter>();
}

// The pointers borrow the texts' memory, so the list passed in must outlive the result. The
// closing null ends the array for posix_spawn.
std::vector<char *> pointers(const QList<QByteArray> &texts)
{
    std::vector<char *> list;
    for (const QByteArray &text : texts)
        list.push_back(const_cast<char *>(text.constData()));
    list.push_back(nullptr);
    return list;
}

Started spawn(const QByteArray &program, const QList<QByteArray> &arguments, const QList<QByteArray> &environment,
              int input, int output, int error)
{
    QList<QByteArray> argv{program};
    argv += arguments;
    const std::vector<char *> argp = pointers(argv);
    const std::vector<char *> envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {input, output, error};
    // The copy dup2 makes has no close-on-exec flag, so a descriptor opened with O_CLOEXEC still
    // reaches the program as 0, 1 or 2.
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
        else
            posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Signals the viewer ignores (a broken pipe) are the helper's own business again.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    Started started;
    // posix_spawn returns the error number itself and leaves the pid unspecified on failure, hence
    // the reset to -1.
    started.error = posix_spawn(&started.pid, program.constData(), &actions, &attributes, argp.data(), envp.data());
    if (started.error)
        started.pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

} // namespace

Started start(const QByteArray &program, const QList<QByteArray> &arguments, const QList<QByteArray> &environment,
              int input, int output, int error)
{
    Started started;
    starter().run([&] { started = spawn(program, arguments, environment, input, output, error); });
    return started;
}

void prepare()
{
    starter();
}

} // namespace HelperLauncher
