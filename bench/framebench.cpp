// What a person sees at launch and while stepping, on a real X server: starts an Xvfb display
// (1920 x 1080) of its own with openbox maximizing every window, launches a viewer on a 24 MP
// JPEG and watches the screen through the X Damage extension on the root window. After every
// quiet moment it reads what changed, so repaints of the same pixels are told from real changes.
//
//   framebench [--runs N] [--step [KEYS] [--step-photos WxH] | --png] [--no-maximize]
//              [--stored WxH | --first-run] [--frames DIR] [--verbose] [--program PATH]...
//              [-- COMMAND ARG...]
//
// Measured in turn within each run: every build of this program named by --program, and
// COMMAND; by default the program built beside this bench. This program is launched on the
// photo's folder with stored settings that fit the picture in a window of 1000 x 700 without
// side panels (--stored: another outer size, such as the screen's after a maximized run;
// --first-run: no settings file, as on a first start). In COMMAND's arguments %f is the photo
// and %d its folder, so another viewer is measured the same way (-- qimgv %f).
// --step: once settled, Right is pressed KEYS times (default 20) through XTEST, first every
// 300 ms and then 30 times a second, on a folder of photos (four pictures in turn, 24 MP like the
// launch photo, or of the size --step-photos gives); then held for 2 s, repeated by the server.
// --png: the photo is launched on as a PNG (djpeg's baseline stays the JPEG's decode).
// --no-maximize: openbox places windows at the size they ask for.
// --frames DIR: every changed frame saved there as a PNG (slows the watching down).
//
// Figures, medians over the runs: launch to the first frame showing the picture, to the last
// change of the screen, and to CPU idle (the CPU times of the child and of every process it
// started flat for 100 ms); the distinct frames before and after the first picture; the child's
// peak resident memory, and the peak of the proportional memory (PSS) of the child and every
// process it started, summed, read every 20 ms while pages change; the CPU time they all spent; djpeg's full decode
// of the same file in the same run as the baseline. Whatever happens, the display, the window
// manager and the viewer end with the bench (they die with it even when it is killed).
#include "app/settings.h"
#include "benchphoto.h"
#include "benchstats.h"
#include "platform/linelist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
// A change this long after the last one without another means the frame is complete.
constexpr double kQuietMs = 8;
// Settled: no change on screen and no CPU time spent by the child for this long.
constexpr double kSettledMs = 1000;
constexpr double kIdleMs = 100;
constexpr double kRunLimitMs = 30000;
// A frame showing a photo has far more colours than any window furniture.
constexpr int kPictureColours = 4096;

double nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

volatile sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};
void checkStop()
{
    if (g_stop)
        throw Interrupted();
}

// A child in a process group of its own that dies with this bench, however it ends; its whole
// group is killed when the object goes.
class Process {
public:
    Process() = default;
    Process(const std::vector<std::string> &argv, const std::vector<std::pair<std::string, std::string>> &env,
            int keepFd = -1, const std::string &logFile = {})
    {
        // Everything the child needs is made here: between fork and exec it only calls what is
        // safe there.
        std::vector<std::string> vars;
        for (char **e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string name = var.substr(0, var.find('='));
            if (std::none_of(env.begin(), env.end(), [&](const auto &o) { return o.first == name; }))
                vars.push_back(var);
        }
        for (const auto &[name, value] : env)
            if (!value.empty())
                vars.push_back(name + "=" + value);
        std::vector<char *> envp, args;
        for (std::string &v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const char *log = logFile.empty() ? "/dev/null" : logFile.c_str();

        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() == 1)
                _exit(127);
            setpgid(0, 0);
            const int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != keepFd)
                    close(fd);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        setpgid(m_pid, m_pid);
    }
    Process(const Process &) = delete;
    Process &operator=(Process &&other) noexcept
    {
        std::swap(m_pid, other.m_pid);
        return *this;
    }
    ~Process() { end(); }
    pid_t pid() const { return m_pid; }
    // Reaped by the caller: nothing left to end.
    void forget() { m_pid = -1; }
    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            kill(-m_pid, SIGKILL); // whatever it started
            m_pid = -1;
            return false;
        }
        return true;
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        kill(-m_pid, SIGTERM);
        for (int i = 0; i < 200 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            usleep(10'000);
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// The CPU time a process has spent so far, in clock ticks; -1 once it is gone.
long long cpuTicks(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The fields after the name in parentheses, which may itself hold spaces.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return (long long)(utime + stime);
}

// The CPU time this thread has spent, in ms.
double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A process's name as the kernel keeps it, for the record of what ran.
std::string processName(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    char name[64] = {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "?";
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return std::string(name, size_t(std::max<ssize_t>(n, 1) - 1));
}

double processMs(const std::vector<std::string> &argv)
{
    const double t = nowMs();
    Process p(argv, {});
    int status = 0;
    const pid_t pid = p.pid();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        checkStop();
        usleep(500);
    }
    const double ms = nowMs() - t;
    p.forget();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

struct Frame {
    double start = 0, end = 0; // first and last change that made it
    bool picture = false;
};

// The X display: Xvfb with openbox, and a connection that watches the root window.
class Screen {
public:
    Screen(const QString &work, bool maximize)
    {
        const QString rc = work + "/rc.xml";
        QFile f(rc);
        f.open(QIODevice::WriteOnly);
        f.write("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n");
        if (maximize)
            f.write("  <applications><application class=\"*\"><maximized>yes</maximized></application>"
                    "</applications>\n");
        f.write("</openbox_config>\n");
        f.close();
        // Numbers from 70 up; a number in use makes Xvfb end at once, and the next is tried.
        for (int display = 70; display < 200 && !m_conn; ++display) {
            checkStop();
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
                continue;
            int ready[2];
            if (pipe(ready) != 0)
                throw std::runtime_error("pipe failed");
            const std::string name = ":" + std::to_string(display);
            const std::string size = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
            m_xvfb = Process({"Xvfb", name, "-screen", "0", size, "-dpi", "96", "-nolisten", "tcp", "-displayfd",
                              std::to_string(ready[1])},
                             {}, ready[1], (work + "/xvfb.log").toStdString());
            close(ready[1]);
            pollfd pfd {ready[0], POLLIN, 0};
            char buf[16] = {};
            const bool up = poll(&pfd, 1, 10'000) > 0 && read(ready[0], buf, sizeof buf - 1) > 0;
            close(ready[0]);
            if (!up || !m_xvfb.running())
                continue;
            m_display = name;
            m_conn = xcb_connect(name.c_str(), nullptr);
            if (xcb_connection_has_error(m_conn)) {
                xcb_disconnect(m_conn);
                m_conn = nullptr;
            }
        }
        if (!m_conn)
            throw std::runtime_error("no Xvfb display could be started");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_conn, &xcb_damage_id);
        if (!damage || !damage->present)
            throw std::runtime_error("the X server has no Damage extension");
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(m_conn, xcb_damage_query_version(m_conn, 1, 1), nullptr));
        m_wm = Process({"openbox", "--sm-disable", "--config-file", rc.toStdString()}, environment(work),
                       -1, (work + "/openbox.log").toStdString());
        const double until = nowMs() + 10'000;
        while (!windowManagerReady()) {
            checkStop();
            if (nowMs() > until || !m_wm.running())
                throw std::runtime_error("openbox did not start");
            usleep(20'000);
        }
        findRightKey();
        // The pointer out of the way, in the corner.
        xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, kScreenW - 1, kScreenH - 1, 0);
        const xcb_damage_damage_t id = xcb_generate_id(m_conn);
        xcb_damage_create(m_conn, id, m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_conn);
        m_pixels.assign(size_t(kScreenW) * kScreenH, 0);
        waitQuiet(300);
        readBack(0, 0, kScreenW, kScreenH);
    }
    ~Screen()
    {
        if (m_conn)
            xcb_disconnect(m_conn);
        m_wm.end();
        m_xvfb.end();
    }

    // What a child on this display is given: its own settings, nothing of the caller's desktop.
    std::vector<std::pair<std::string, std::string>> environment(const QString &home) const
    {
        return {{"DISPLAY", m_display},
                {"XDG_CONFIG_HOME", (home + "/config").toStdString()},
                {"XDG_CACHE_HOME", (home + "/cache").toStdString()},
                {"XDG_RUNTIME_DIR", (home + "/runtime").toStdString()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"GDK_BACKEND", "x11"},
                {"NO_AT_BRIDGE", "1"},
                {"WAYLAND_DISPLAY", ""},
                {"DBUS_SESSION_BUS_ADDRESS", ""},
                {"QT_SCALE_FACTOR", ""},
                {"QT_SCREEN_SCALE_FACTORS", ""},
                {"QT_STYLE_OVERRIDE", ""}};
    }

    // Events until now: changes are gathered, and once the screen has been quiet a moment what
    // changed is read and compared.
    void pump()
    {
        gather();
        if (m_dirty && nowMs() - m_lastDamage >= kQuietMs) {
            const int x0 = std::clamp(m_x0, 0, kScreenW), y0 = std::clamp(m_y0, 0, kScreenH);
            const int x1 = std::clamp(m_x1, 0, kScreenW), y1 = std::clamp(m_y1, 0, kScreenH);
            const unsigned before = m_damages;
            m_changeRead |= x1 > x0 && y1 > y0 && readBack(x0, y0, x1 - x0, y1 - y0);
            // The bands are read one request at a time, and a client's drawing may land between
            // two of them: then the copy is torn, and it is read again, whole, once quiet.
            gather();
            if (m_damages != before)
                return;
            m_dirty = false;
            if (std::exchange(m_changeRead, false)) {
                frames.push_back({m_dirtyStart, m_dirtyEnd, showsPicture()});
                if (!dumpPrefix.isEmpty())
                    QImage(reinterpret_cast<const uchar *>(m_pixels.data()), kScreenW, kScreenH, QImage::Format_RGB32)
                        .save(QStringLiteral("%1-%2.png").arg(dumpPrefix).arg(++m_dumped, 3, 10, QLatin1Char('0')));
            }
            m_dirtyEnd = 0;
        }
    }

    // The changes reported until now, gathered into one box.
    void gather()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_conn)) {
            if ((e->response_type & 0x7f) == m_damageEvent) {
                const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
                const double t = serverTime(d->timestamp);
                if (!m_dirty) {
                    m_dirtyStart = t;
                    m_x0 = kScreenW, m_y0 = kScreenH, m_x1 = 0, m_y1 = 0;
                }
                m_dirty = true;
                m_dirtyEnd = std::max(m_dirtyEnd, t);
                m_lastDamage = std::max(m_lastDamage, t);
                m_x0 = std::min<int>(m_x0, d->area.x);
                m_y0 = std::min<int>(m_y0, d->area.y);
                m_x1 = std::max<int>(m_x1, d->area.x + d->area.width);
                m_y1 = std::max<int>(m_y1, d->area.y + d->area.height);
                ++m_damages;
            }
            free(e);
        }
        if (xcb_connection_has_error(m_conn))
            throw std::runtime_error("lost the X display");
    }
    // Waits until pixels have been quiet for ms from now on (or the limit), pumping.
    void waitQuiet(double ms, double limit = 5000)
    {
        const double start = nowMs(), until = start + limit;
        while (nowMs() - std::max(m_lastDamage, start) < ms && nowMs() < until) {
            checkStop();
            waitEvents(5);
            pump();
        }
    }
    void waitEvents(int ms)
    {
        pollfd pfd {xcb_get_file_descriptor(m_conn), POLLIN, 0};
        poll(&pfd, 1, ms);
    }
    double lastDamage() const { return m_lastDamage; }
    bool dirty() const { return m_dirty; }

    // Right held down (the server repeats it) or let go.
    void holdRight(bool down)
    {
        xcb_test_fake_input(m_conn, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, m_rightKey, XCB_CURRENT_TIME, XCB_NONE,
                            0, 0, 0);
        xcb_flush(m_conn);
    }

    void pressRight()
    {
        xcb_test_fake_input(m_conn, XCB_KEY_PRESS, m_rightKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_conn, XCB_KEY_RELEASE, m_rightKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_conn);
    }

    std::vector<Frame> frames;
    // Where each changed frame is saved as a picture, when set: this prefix, then its number.
    QString dumpPrefix;

private:
    bool windowManagerReady()
    {
        const xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
        if (!atom)
            return false;
        xcb_get_property_reply_t *p = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, m_root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool set = p && xcb_get_property_value_length(p) == 4;
        free(p);
        free(const_cast<xcb_intern_atom_reply_t *>(atom));
        return set;
    }

    void findRightKey()
    {
        const xcb_setup_t *setup = xcb_get_setup(m_conn);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
            m_conn, xcb_get_keyboard_mapping(m_conn, setup->min_keycode, count), nullptr);
        if (!map)
            throw std::runtime_error("no keyboard mapping");
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count * map->keysyms_per_keycode; ++i)
            if (syms[i] == 0xff53) { // Right
                m_rightKey = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
                break;
            }
        free(map);
        if (!m_rightKey)
            throw std::runtime_error("no key gives Right");
    }

    // The server stamps each change with its own monotonic milliseconds; while that clock agrees
    // with ours, a change is dated when it was drawn rather than when it was read here.
    double serverTime(uint32_t stamp) const
    {
        const double now = nowMs();
        const double whole = std::floor(now);
        const auto behind = int32_t(uint32_t(uint64_t(whole)) - stamp);
        return behind >= 0 && behind < 2000 ? whole - behind + 0.5 : now;
    }

    // Reads a part of the screen into the copy; true when any pixel changed.
    bool readBack(int x, int y, int w, int h)
    {
        bool changed = false;
        // In bands, so no reply grows beyond what the server sends at once.
        const int band = std::max(1, (4 << 20) / (w * 4));
        for (int top = y; top < y + h; top += band) {
            const int rows = std::min(band, y + h - top);
            xcb_get_image_reply_t *img = xcb_get_image_reply(
                m_conn, xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(top), uint16_t(w),
                                      uint16_t(rows), ~0u),
                nullptr);
            if (!img)
                continue;
            const auto *src = reinterpret_cast<const uint32_t *>(xcb_get_image_data(img));
            if (xcb_get_image_data_length(img) >= w * rows * 4) {
                for (int r = 0; r < rows; ++r) {
                    uint32_t *dst = &m_pixels[size_t(top + r) * kScreenW + x];
                    const uint32_t *from = src + size_t(r) * w;
                    for (int c = 0; c < w; ++c) {
                        const uint32_t v = from[c] & 0xffffff;
                        changed |= dst[c] != v;
                        dst[c] = v;
                    }
                }
            }
            free(img);
        }
        return changed;
    }

    bool showsPicture()
    {
        m_seen.assign((1u << 24) / 64, 0);
        int distinct = 0;
        for (int y = 0; y < kScreenH; y += 2)
            for (int x = 0; x < kScreenW; x += 2) {
                const uint32_t v = m_pixels[size_t(y) * kScreenW + x];
                uint64_t &word = m_seen[v >> 6];
                const uint64_t bit = uint64_t(1) << (v & 63);
                if (!(word & bit)) {
                    word |= bit;
                    if (++distinct >= kPictureColours)
                        return true;
                }
            }
        return false;
    }

    Process m_xvfb, m_wm;
    std::string m_display;
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    unsigned m_damages = 0;    // changes reported so far
    bool m_changeRead = false; // a read since the last frame found pixels changed
    xcb_keycode_t m_rightKey = 0;
    std::vector<uint32_t> m_pixels;
    std::vector<uint64_t> m_seen;
    int m_dumped = 0;
    bool m_dirty = false;
    double m_dirtyStart = 0, m_dirtyEnd = 0, m_lastDamage = 0;
    int m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
};

struct Run {
    double firstPicture = -1, lastChange = -1, cpuIdle = -1;
    int framesBefore = 0, framesAfter = 0;
    long peakKB = -1;
    long peakPssKB = -1;      // the child and every process it started, summed
    int processes = 0;        // the most of them at once
    double treeSampleMs = 0;  // what one look at them cost the watching thread
    double treeShare = 0;     // and that as a share of a core
    double cpuMs = 0;         // the CPU time of them all
    std::vector<double> steps300, steps30;
    double firstStep = -1;
    int heldFrames = -1;        // frames changed while Right was held
    double afterRelease = -1;   // the last change after it was let go
};

// The processes the child started, and theirs (the viewer's decoder helpers), read from each of
// its threads' list of children: a helper is started by whichever thread needs it.
void addDescendants(pid_t pid, std::vector<pid_t> &into)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR *tasks = opendir(path);
    if (!tasks)
        return;
    std::vector<pid_t> children;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char list[300];
        std::snprintf(list, sizeof list, "/proc/%d/task/%s/children", int(pid), task->d_name);
        const int fd = open(list, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        buf[std::max<ssize_t>(n, 0)] = 0;
        for (char *p = buf;;) {
            char *end = nullptr;
            const long child = std::strtol(p, &end, 10);
            if (end == p)
                break;
            if (child > 0)
                children.push_back(pid_t(child));
            p = end;
        }
    }
    closedir(tasks);
    for (pid_t child : children) {
        into.push_back(child);
        addDescendants(child, into);
    }
}

// A process's page counts (size, resident, shared and so on) as the kernel keeps them, cheaply.
std::string pageCounts(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[128];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return std::string(buf, size_t(std::max<ssize_t>(n, 0)));
}

// A process's proportional set size in KB (its shared pages divided among their sharers), -1
// once it is gone.
long pssKB(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[2048];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    buf[std::max<ssize_t>(n, 0)] = 0;
    const char *pss = std::strstr(buf, "\nPss:");
    return pss ? std::strtol(pss + 5, nullptr, 10) : -1;
}

// The child and every process it started, sampled on a thread of its own, so that reading the
// screen never leaves a gap in the samples: when their CPU times last rose (a helper decoding
// while the viewer waits is no idle moment), and the peak of their proportional memory summed.
class TreeWatch {
public:
    // How often the tree is walked and its memory read; CPU times are read every 2 ms.
    static constexpr double kTreeEveryMs = 20;

    explicit TreeWatch(pid_t pid) : m_thread([this, pid] { watch(pid); }) {}
    ~TreeWatch() { stop(); }
    // Ends the watch; the memory figures are read after it.
    void stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<double> rises() const
    {
        const std::lock_guard lock(m_mutex);
        return m_rises;
    }
    // From `from` on: the last rise before the times first stay flat for kIdleMs.
    double idleAfter(double from) const
    {
        double idle = from;
        for (double r : rises()) {
            if (r <= from)
                continue;
            if (r - idle > kIdleMs)
                break;
            idle = r;
        }
        return idle;
    }
    double lastRise() const
    {
        const std::lock_guard lock(m_mutex);
        return m_rises.empty() ? 0 : m_rises.back();
    }
    long peakPssKB() const { return m_peakPss; }
    // The CPU time the whole tree has spent, those gone included, in ms; read once stopped.
    double cpuMs() const
    {
        long long ticks = 0;
        for (const auto &[pid, t] : m_spent)
            ticks += t;
        return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    int mostProcesses() const { return m_mostProcesses; }
    // The CPU time walking the tree and reading its memory cost this thread, per walk.
    double treeSampleMs() const { return m_walks ? m_walkMs / m_walks : 0; }
    // The same as a share of one core over the whole watch.
    double treeShare() const { return m_walks ? m_walkMs / (m_walks * kTreeEveryMs) : 0; }
    // Every process seen in the tree but the child, by name.
    const std::vector<std::string> &started() const { return m_started; }

private:
    void watch(pid_t root)
    {
        // The child's own first figure is where it starts from; a process it started is new,
        // and whatever time it has is time spent since the last look.
        std::vector<std::pair<pid_t, long long>> last{{root, -1}};
        double nextWalk = 0;
        while (!m_done) {
            if (nowMs() >= nextWalk) {
                nextWalk = nowMs() + kTreeEveryMs;
                walk(root, last);
            }
            bool rose = false;
            for (auto &[pid, ticks] : last) {
                const long long t = cpuTicks(pid);
                rose |= t > ticks && (ticks >= 0 || pid != root);
                if (t >= 0) {
                    ticks = t;
                    m_spent[pid] = t;
                }
            }
            if (rose) {
                const std::lock_guard lock(m_mutex);
                m_rises.push_back(nowMs());
            }
            usleep(2000);
        }
    }

    // Finds the processes of the tree as it is now, keeping what is known of those still there,
    // and adds up their memory.
    void walk(pid_t root, std::vector<std::pair<pid_t, long long>> &last)
    {
        const double started = threadCpuMs();
        std::vector<pid_t> tree{root};
        addDescendants(root, tree);
        std::vector<std::pair<pid_t, long long>> now;
        std::string sizes;
        for (pid_t pid : tree) {
            const auto known = std::find_if(last.begin(), last.end(), [pid](const auto &p) { return p.first == pid; });
            if (known == last.end())
                m_started.push_back(processName(pid));
            now.emplace_back(pid, known != last.end() ? known->second : 0);
            sizes += std::to_string(pid) + ":" + pageCounts(pid) + " ";
        }
        last = std::move(now);
        // Reading the proportional sizes walks every page table, which is dear for a big process:
        // done only when a process came or went or the pages of one changed, since one process's
        // share of a page shared with another moves with the other's.
        if (sizes != m_sizes) {
            m_sizes = std::move(sizes);
            long pss = 0;
            for (pid_t pid : tree)
                pss += std::max(0L, pssKB(pid));
            m_peakPss = std::max<long>(m_peakPss, pss);
        }
        m_mostProcesses = std::max<int>(m_mostProcesses, int(tree.size()));
        m_walkMs += threadCpuMs() - started;
        ++m_walks;
    }

    mutable std::mutex m_mutex;
    std::vector<double> m_rises;
    std::atomic<bool> m_done {false};
    std::atomic<long> m_peakPss {0};
    std::atomic<int> m_mostProcesses {0};
    double m_walkMs = 0;
    long m_walks = 0;
    std::vector<std::string> m_started;
    std::string m_sizes;
    std::map<pid_t, long long> m_spent;
    std::thread m_thread;
};

// Watches until screen and CPU have been quiet for kSettledMs after the picture came.
void settle(Screen &screen, Process &child, TreeWatch &cpu, double limit)
{
    for (;;) {
        checkStop();
        screen.waitEvents(5);
        screen.pump();
        const bool picture = std::any_of(screen.frames.begin(), screen.frames.end(),
                                         [](const Frame &f) { return f.picture; });
        const double now = nowMs();
        if (picture && !screen.dirty() && now - screen.lastDamage() >= kSettledMs && now - cpu.lastRise() >= kSettledMs)
            return;
        if (now > limit || !child.running())
            return;
    }
}

// Key presses at a pace; each key's time to the first changed frame that began after it.
std::vector<double> stepAt(Screen &screen, Process &child, TreeWatch &cpu, int keys, double paceMs)
{
    std::vector<double> keyTimes;
    const size_t before = screen.frames.size();
    double next = nowMs();
    while (int(keyTimes.size()) < keys) {
        checkStop();
        screen.waitEvents(1);
        screen.pump();
        if (nowMs() >= next) {
            keyTimes.push_back(nowMs());
            screen.pressRight();
            next += paceMs;
        }
    }
    settle(screen, child, cpu, nowMs() + 20'000);
    std::vector<double> latency;
    for (double k : keyTimes) {
        const auto f = std::find_if(screen.frames.begin() + before, screen.frames.end(),
                                    [k](const Frame &fr) { return fr.start >= k; });
        if (f != screen.frames.end())
            latency.push_back(f->end - k);
    }
    return latency;
}

// Holds Right for holdMs, repeated by the server at its own rate, then lets go: how many frames
// changed while it was held, and how long after it was let go the screen last changed.
void holdAt(Screen &screen, Process &child, TreeWatch &cpu, double holdMs, Run &run)
{
    const size_t before = screen.frames.size();
    screen.holdRight(true);
    const double pressed = nowMs();
    while (nowMs() - pressed < holdMs) {
        checkStop();
        screen.waitEvents(1);
        screen.pump();
    }
    screen.holdRight(false);
    const double released = nowMs();
    settle(screen, child, cpu, released + 20'000);
    run.heldFrames = 0;
    run.afterRelease = 0;
    for (auto f = screen.frames.begin() + before; f != screen.frames.end(); ++f) {
        if (f->start < released)
            ++run.heldFrames;
        run.afterRelease = std::max(run.afterRelease, f->end - released);
    }
}

// This program's stored settings in a fresh configuration folder: the folder's first picture
// fitted in a window of the stored outer size without side panels.
void writeProgramSettings(const QString &config, const QString &folder, QSize stored)
{
    Settings s;
    s.designName = QStringLiteral("Charcoal Dark Slate");
    s.width = stored.width();
    s.height = stored.height();
    s.keepSize = false;
    s.fileList = false;
    s.controlPanel = false;
    s.dir = folder;
    s.nummer = 0;
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const SettingsPaths paths = settingsPaths();
    QDir().mkpath(paths.folder);
    LineList::write(paths.settings, s.lines());
}

Run measureOnce(Screen &screen, const std::vector<std::string> &command, const QString &home, int stepKeys,
                bool verbose)
{
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    screen.waitQuiet(100);
    screen.frames.clear();
    const double t0 = nowMs();
    Process child(command, screen.environment(home), -1, (home + "/child.log").toStdString());
    TreeWatch cpu(child.pid());
    settle(screen, child, cpu, t0 + kRunLimitMs);
    // What was still on its way from the run before.
    std::erase_if(screen.frames, [t0](const Frame &f) { return f.start < t0; });

    Run run;
    const auto first =
        std::find_if(screen.frames.begin(), screen.frames.end(), [](const Frame &f) { return f.picture; });
    if (first != screen.frames.end()) {
        run.firstPicture = first->end - t0;
        run.lastChange = screen.frames.back().end - t0;
        run.framesBefore = int(first - screen.frames.begin());
        run.framesAfter = int(screen.frames.end() - first) - 1;
        run.cpuIdle = cpu.idleAfter(first->end) - t0;
    }
    if (verbose) {
        std::printf("    launched at %.1f ms of the monotonic clock\n", t0);
        for (const Frame &f : screen.frames)
            std::printf("    frame %7.1f .. %7.1f ms%s\n", f.start - t0, f.end - t0, f.picture ? "  picture" : "");
        std::printf("    CPU time rose at");
        for (double r : cpu.rises())
            std::printf(" %.0f", r - t0);
        std::printf(" ms\n");
    }
    if (stepKeys > 0 && first != screen.frames.end()) {
        run.steps300 = stepAt(screen, child, cpu, stepKeys, 300);
        if (!run.steps300.empty())
            run.firstStep = run.steps300.front();
        run.steps30 = stepAt(screen, child, cpu, stepKeys, 1000.0 / 30);
        holdAt(screen, child, cpu, 2000, run);
    }
    run.peakKB = peakKB(QString::number(child.pid()));
    cpu.stop();
    if (verbose) {
        std::printf("    processes started:");
        for (const std::string &name : cpu.started())
            std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    run.peakPssKB = cpu.peakPssKB();
    run.processes = cpu.mostProcesses();
    run.treeSampleMs = cpu.treeSampleMs();
    run.treeShare = cpu.treeShare();
    run.cpuMs = cpu.cpuMs();
    child.end();
    // The window's going is no part of the next run.
    screen.waitQuiet(300);
    screen.frames.clear();
    return run;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::ceil(p * v.size())) - 1)];
}

void usage()
{
    std::fputs("usage: framebench [--runs N] [--step [KEYS] [--step-photos WxH] | --png] [--no-maximize]\n"
               "                  [--stored WxH | --first-run]\n"
               "                  [--frames DIR] [--verbose] [--program PATH]... [-- COMMAND ARG...]\n"
               "  in COMMAND's arguments %f is the photo, %d its folder\n",
               stderr);
}

// One program or command measured, in turn with the others of the same bench run.
struct Subject {
    std::vector<std::string> command;
    bool ownProgram = false; // this program: its settings are written before each launch
    std::vector<Run> runs;
};

void printSummary(const Subject &subject, const std::vector<double> &djpeg, int runs, bool maximize, int stepKeys,
                  QSize stepSize, const char *kind)
{
    std::string shown;
    for (const std::string &a : subject.command)
        shown += (shown.empty() ? "" : " ") + a;
    std::vector<double> first, last, idle, before, after, peak, pss, processes, sampleMs, share, cpuMs, steps300, steps30,
        firstSteps, heldFrames, afterRelease;
    for (const Run &r : subject.runs) {
        first.push_back(r.firstPicture);
        last.push_back(r.lastChange - r.firstPicture);
        idle.push_back(r.cpuIdle - r.firstPicture);
        before.push_back(r.framesBefore);
        after.push_back(r.framesAfter);
        peak.push_back(r.peakKB / 1024.0);
        pss.push_back(r.peakPssKB / 1024.0);
        processes.push_back(r.processes);
        sampleMs.push_back(r.treeSampleMs);
        share.push_back(r.treeShare);
        cpuMs.push_back(r.cpuMs);
        steps300.insert(steps300.end(), r.steps300.begin(), r.steps300.end());
        steps30.insert(steps30.end(), r.steps30.begin(), r.steps30.end());
        if (r.firstStep >= 0)
            firstSteps.push_back(r.firstStep);
        if (r.heldFrames >= 0) {
            heldFrames.push_back(r.heldFrames);
            afterRelease.push_back(r.afterRelease);
        }
    }
    std::printf("\n%s\n24 MP %s, Xvfb %d x %d, openbox %s, %zu of %d runs, medians\n", shown.c_str(), kind,
                kScreenW, kScreenH, maximize ? "maximizing" : "placing", first.size(), runs);
    if (first.empty())
        return;
    const double d = median(djpeg);
    std::printf("  djpeg full decode:             %7.1f ms\n", d);
    std::printf("  launch -> first picture:       %7.1f ms  (%.2f x djpeg)\n", median(first), median(first) / d);
    std::printf("  first picture -> last change:  %7.1f ms\n", median(last));
    std::printf("  first picture -> CPU idle:     %7.1f ms\n", median(idle));
    std::printf("  frames before / after picture: %5.0f / %.0f\n", median(before), median(after));
    std::printf("  peak memory:                   %7.1f MiB\n", median(peak));
    std::printf("  CPU time, with its children:   %7.0f ms  (to the end of the run)\n", median(cpuMs));
    std::printf("  peak PSS, with its children:   %7.1f MiB  (%.0f processes at most)\n", median(pss), median(processes));
    std::printf("  watching the tree's memory:    %7.2f ms CPU a look, every %.0f ms (%.0f %% of a core)\n",
                median(sampleMs), TreeWatch::kTreeEveryMs, 100 * median(share));
    if (stepKeys > 0) {
        std::printf("  stepping through:              %d x %d JPEGs\n", stepSize.width(), stepSize.height());
        std::printf("  first step after start:        %7.1f ms\n", median(firstSteps));
        std::printf("  key -> changed frame, 300 ms:  %7.1f ms median, %.1f ms 95th percentile (%zu keys)\n",
                    median(steps300), percentile(steps300, 0.95), steps300.size());
        std::printf("  key -> changed frame, 30/s:    %7.1f ms median, %.1f ms 95th percentile (%zu keys)\n",
                    median(steps30), percentile(steps30, 0.95), steps30.size());
        std::printf("  Right held 2 s (server repeat):%5.0f frames changed, last change %.1f ms after letting go\n",
                    median(heldFrames), median(afterRelease));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int runs = 5, stepKeys = 0;
    bool maximize = true, verbose = false, firstRun = false, png = false;
    QSize stored(1000, 700);
    QSize stepSize(6000, 4000);
    QString framesDir;
    std::vector<Subject> subjects;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--step") {
            stepKeys = 20;
            if (i + 1 < argc && std::atoi(argv[i + 1]) > 0)
                stepKeys = std::atoi(argv[++i]);
        } else if (a == "--step-photos" && i + 1 < argc) {
            const QStringList wh = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('x'));
            stepSize = QSize(wh.value(0).toInt(), wh.value(1).toInt());
            if (stepSize.isEmpty()) {
                usage();
                return 2;
            }
        } else if (a == "--png") {
            png = true;
        } else if (a == "--no-maximize") {
            maximize = false;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--program" && i + 1 < argc) {
            const QString path = QDir(QString::fromLocal8Bit(argv[++i])).absolutePath();
            subjects.push_back({{path.toStdString(), "%d"}, true, {}});
        } else if (a == "--stored" && i + 1 < argc) {
            const QStringList wh = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('x'));
            stored = QSize(wh.value(0).toInt(), wh.value(1).toInt());
            if (stored.isEmpty()) {
                usage();
                return 2;
            }
        } else if (a == "--first-run") {
            firstRun = true;
        } else if (a == "--frames" && i + 1 < argc) {
            framesDir = QDir(QString::fromLocal8Bit(argv[++i])).absolutePath();
            QDir().mkpath(framesDir);
        } else if (a == "--" && i + 1 < argc) {
            subjects.push_back({std::vector<std::string>(argv + i + 1, argv + argc), false, {}});
            break;
        } else {
            usage();
            return 2;
        }
    }
    if (subjects.empty()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("vismora");
        subjects.push_back({{beside.toStdString(), "%d"}, true, {}});
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    try {
        QTemporaryDir work(QDir::tempPath() + "/framebench.XXXXXX");
        if (!work.isValid())
            throw std::runtime_error("no temporary folder");
        // One photo to launch on; for stepping, a folder where every neighbour differs.
        const QString pics = work.filePath("pics");
        QDir().mkpath(pics);
        const QString photo = pics + (png ? "/p000.png" : "/p000.jpg");
        // djpeg's decode of the photo as a JPEG is the baseline, whatever the viewers are given.
        const QString baseline = png ? work.filePath("baseline.jpg") : photo;
        {
            const QImage picture = photoLike(6000, 4000, 1);
            picture.save(baseline, "JPEG", 90);
            if (png)
                picture.save(photo, "PNG");
        }
        if (stepKeys > 0) {
            // The launch photo is one of them where they have its size.
            const bool launchSize = stepSize == QSize(6000, 4000);
            QStringList kinds;
            if (launchSize)
                kinds << baseline;
            for (quint32 seed = launchSize ? 2 : 1; seed <= 4; ++seed) {
                kinds << work.filePath(QStringLiteral("kind%1.jpg").arg(seed));
                photoLike(stepSize.width(), stepSize.height(), seed).save(kinds.last(), "JPEG", 90);
            }
            for (int i = 1; i <= 2 * stepKeys + 2; ++i) {
                const QString name = QStringLiteral("%1/p%2.jpg").arg(pics).arg(i, 3, 10, QLatin1Char('0'));
                if (::link(QFile::encodeName(kinds[i % kinds.size()]).constData(), QFile::encodeName(name).constData()))
                    throw std::runtime_error("cannot link the step photos");
            }
        }
        for (Subject &subject : subjects)
            for (std::string &a : subject.command)
                for (auto [key, value] : {std::pair{"%f", photo}, std::pair{"%d", pics}})
                    for (size_t at; (at = a.find(key)) != std::string::npos;)
                        a.replace(at, 2, value.toStdString());

        Screen screen(work.path(), maximize);
        std::vector<double> djpeg;
        for (int i = 0; i < runs; ++i) {
            djpeg.push_back(processMs({"djpeg", "-outfile", "/dev/null", baseline.toStdString()}));
            // Each run starts with the next subject: a launch right after another's close is slower.
            for (size_t turn = 0; turn < subjects.size(); ++turn) {
                const size_t n = (turn + size_t(i)) % subjects.size();
                Subject &subject = subjects[n];
                const QString name = QStringLiteral("run%1-%2").arg(i + 1).arg(n + 1);
                const QString home = work.filePath(name);
                if (subject.ownProgram && !firstRun)
                    writeProgramSettings(home + "/config", pics, stored);
                if (!framesDir.isEmpty())
                    screen.dumpPrefix = framesDir + "/" + name;
                const Run r = measureOnce(screen, subject.command, home, stepKeys, verbose);
                const std::string label = subjects.size() > 1 ? " " + std::to_string(n + 1) : std::string();
                if (r.firstPicture < 0) {
                    std::printf("run %d%s: no frame showed a picture (log: %s)\n", i + 1, label.c_str(),
                                qPrintable(home + "/child.log"));
                    continue;
                }
                std::printf("run %d%s: first picture %.1f ms, last change %.1f ms, CPU idle %.1f ms, frames before %d "
                            "after %d, peak %.1f MiB, PSS with children %.1f MiB, CPU %.0f ms, djpeg %.1f ms\n",
                            i + 1, label.c_str(), r.firstPicture, r.lastChange, r.cpuIdle, r.framesBefore,
                            r.framesAfter, r.peakKB / 1024.0, r.peakPssKB / 1024.0, r.cpuMs, djpeg.back());
                std::fflush(stdout);
                subject.runs.push_back(r);
            }
        }
        for (const Subject &subject : subjects)
            printSummary(subject, djpeg, runs, maximize, stepKeys, stepSize, png ? "PNG" : "JPEG");
        return std::all_of(subjects.begin(), subjects.end(), [](const Subject &s) { return !s.runs.empty(); }) ? 0 : 1;
    } catch (const Interrupted &) {
        std::fputs("framebench: interrupted\n", stderr);
        return 130;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "framebench: %s\n", e.what());
        return 1;
    }
}
