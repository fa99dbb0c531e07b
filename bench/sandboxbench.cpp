// What moving the raster decoders out of the program into confined helper processes would cost.
// For each kind, in the same run and interleaved:
//   (a) the program's own decode routine in this process (decodeRaster, a JPEG reduced for a
//       maximised 1920 x 1080 view);
//   (b) a helper (sandboxbench-helper) spawned for the one picture: it loads the decoder,
//       confines itself with the metafile helpers' filter, decodes and writes the pixels into a
//       memory file the bench then maps (no copy through a pipe);
//   (c) a helper started and confined beforehand and kept warm, handed each file's path over a
//       socket, writing into a slot of one shared memory file that is emptied again when the
//       picture is let go;
//   (d) the same warm helper, with a few slots that stay mapped on both sides and are written
//       again and again, as a pool of picture buffers would be.
// Besides the times, the page faults of each way: on a virtual machine a fault can cost many
// times what it costs on bare metal, and fresh pages are most of what the helpers add.
// Then what the memory file itself costs for a 1920 x 1080 ARGB picture, against a copy and a
// pipe.
// Usage: sandboxbench [rounds]
// SANDBOXBENCH_UNCONFINED=1 leaves the helpers' filter out, SANDBOXBENCH_COPY=1 has them decode
// into their own memory and copy into the memory file: each shows what that step costs.
#include "bench/sandboxwire.h"
#include "benchkinds.h"
#include "platform/pictureloader.h"
#include "platform/rasterdecode.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char **environ;

using sandboxwire::Header;

namespace {

const QSize kBox(1920, 1080);

std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double ms(std::int64_t ns)
{
    return double(ns) / 1e6;
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "sandboxbench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct Spread {
    double median = 0, p25 = 0, p75 = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) { return v[std::size_t(q * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.25), at(0.75), v.front(), v.back()};
}

double median(const std::vector<double> &v)
{
    return spread(v).median;
}


// The program's own decode routine, in this process: the kinds the program now decodes in its
// helpers are timed here as they would decode unconfined.
LoadedPicture decodedInProgram(const Kind &kind)
{
    QFile file(kind.path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeRaster(file, kind.format, PictureLoadLimits(), ShownSize::fittedInto(kBox));
}

QString describe(QSize size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

const char *helperPath()
{
    return SANDBOXBENCH_HELPER;
}

char **helperEnvironment()
{
    static std::vector<char *> env = [] {
        std::vector<char *> e;
        for (char **p = environ; *p; ++p)
            if (std::strncmp(*p, "MALLOC_ARENA_MAX=", 17) != 0)
                e.push_back(*p);
        // As for the metafile helpers: every malloc arena reserves address space, which the
        // helper's limit counts.
        e.push_back(const_cast<char *>("MALLOC_ARENA_MAX=2"));
        e.push_back(nullptr);
        return e;
    }();
    return env.data();
}

pid_t spawnHelper(std::vector<std::string> args, int in, int out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    args.insert(args.begin(), helperPath());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, helperPath(), &actions, nullptr, argv.data(), helperEnvironment());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        die("cannot start the helper");
    }
    return pid;
}

// Page faults, minor and major, of this process so far.
long ownFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The same of another process, while it runs.
long processFaults(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state, then fields 4 to 12, of which minflt is the
    // tenth and majflt the twelfth field of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 9 ? fields[7].toLong() + fields[9].toLong() : 0;
}

// Resident memory of a process in MB: its own (anonymous and file pages) and the shared memory
// it has mapped.
std::pair<double, double> residentMB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {0, 0};
    double own = 0, shared = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const double mb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024;
        if (line.startsWith("RssAnon:") || line.startsWith("RssFile:"))
            own += mb;
        else if (line.startsWith("RssShmem:"))
            shared += mb;
    }
    return {own, shared};
}

// Waits for the helper; its page faults, when asked, from the kernel's account of it.
int exitCode(pid_t pid, long *faults = nullptr)
{
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (faults)
        *faults = usage.ru_minflt + usage.ru_majflt;
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "sandboxbench: the helper died of signal %d\n", WTERMSIG(status));
        std::exit(1);
    }
    return WEXITSTATUS(status);
}

int newMemoryFile(std::uint64_t size)
{
    const int fd = memfd_create("vismora-picture", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
        die("memory file");
    return fd;
}

// What a picture in a memory file holds on to until it is let go.
struct SlotMapping {
    void *address;
    std::size_t length;
    int memoryFile;
    std::uint64_t offset;
    std::uint64_t emptyBytes; // given back to the system when the picture goes; 0: nothing to do
};

void letGo(void *info)
{
    auto *m = static_cast<SlotMapping *>(info);
    munmap(m->address, m->length);
    if (m->emptyBytes)
        fallocate(m->memoryFile, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(m->offset), off_t(m->emptyBytes));
    delete m;
}

struct Result {
    QImage image;
    QSize natural;
    Header header{};
    std::int64_t begun = 0, handedOver = 0, answered = 0, ready = 0;
    long faults = 0; // of the helper and the bench together, for this picture
};

// The picture the helper left in the slot, mapped in place with its pages brought in at once,
// so the first paint does not fault on them.
void takePicture(Result &r, int memoryFile, std::uint64_t offset, bool emptyOnLetGo)
{
    if (pread(memoryFile, &r.header, sizeof r.header, off_t(offset)) != ssize_t(sizeof r.header))
        die("header");
    const Header &h = r.header;
    if (h.magic != sandboxwire::magic || h.status != 0) {
        std::fprintf(stderr, "sandboxbench: the helper failed: %s\n",
                     h.magic == sandboxwire::magic ? h.message : "no answer");
        std::exit(1);
    }
    const std::size_t length = std::size_t(h.bytesPerLine) * std::size_t(h.height);
    void *address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memoryFile,
                         off_t(offset + sandboxwire::headerBytes));
    if (address == MAP_FAILED)
        die("map");
    const std::uint64_t page = 4096;
    const std::uint64_t used = (sandboxwire::headerBytes + length + page - 1) / page * page;
    auto *info = new SlotMapping{address, length, memoryFile, offset, emptyOnLetGo ? used : 0};
    r.image = QImage(static_cast<uchar *>(address), h.width, h.height, h.bytesPerLine, QImage::Format(h.format),
                     &letGo, info);
    if (h.colorCount > 0)
        r.image.setColorTable(QList<QRgb>(h.colors, h.colors + h.colorCount));
    r.natural = QSize(h.naturalWidth, h.naturalHeight);
}

QSize boxFor(const QByteArray &format)
{
    return format == "jpeg" ? kBox : QSize(0, 0);
}

// (b)
Result decodeSpawned(const Kind &kind)
{
    Result r;
    const long before = ownFaults();
    r.begun = nowNs();
    const int file = open(QFile::encodeName(kind.path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        die("open");
    const int memoryFile = newMemoryFile(sandboxwire::slotBytes);
    const QSize box = boxFor(kind.format);
    r.handedOver = nowNs();
    const pid_t pid = spawnHelper({"cold", kind.format.toStdString(), std::to_string(box.width()),
                                   std::to_string(box.height())},
                                  file, memoryFile);
    close(file);
    long helperFaults = 0;
    if (exitCode(pid, &helperFaults) != 0)
        std::fprintf(stderr, "sandboxbench: the helper gave up on %s\n", kind.name);
    r.answered = nowNs();
    takePicture(r, memoryFile, 0, false);
    // The mapping holds the pages; the last reference goes with the picture.
    close(memoryFile);
    r.ready = nowNs();
    r.faults = helperFaults + ownFaults() - before;
    return r;
}

// (c) and (d): one helper, started and confined once. In (c) every picture is mapped for itself
// and its slot emptied when it is let go, so the helper writes into fresh pages each time; in
// (d) a few slots stay mapped in both processes and are written again and again, as a pool of
// picture buffers would be. The slots are used in turn; the bench lets each picture go before
// the ring comes round to its slot again.
class WarmHelper {
public:
    explicit WarmHelper(bool keep) : m_keep(keep)
    {
        const std::int64_t begun = nowNs();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            die("socket pair");
        m_socket = pair[0];
        m_memoryFile = newMemoryFile(slotBytes() * slotCount);
        m_pid = spawnHelper({"warm"}, pair[1], m_memoryFile);
        close(pair[1]);
        char ready[8];
        if (read(m_socket, ready, sizeof ready) != 5)
            die("the warm helper did not start");
        startMs = ms(nowNs() - begun);
        if (m_keep) {
            for (int i = 0; i < slotCount; ++i) {
                m_kept[i] = static_cast<uchar *>(mmap(nullptr, slotBytes(), PROT_READ | PROT_WRITE, MAP_SHARED,
                                                      m_memoryFile, off_t(slotBytes() * std::uint64_t(i))));
                if (m_kept[i] == MAP_FAILED)
                    die("map");
            }
        }
    }
    ~WarmHelper()
    {
        close(m_socket);
        exitCode(m_pid);
        if (m_keep) {
            for (uchar *slot : m_kept)
                munmap(slot, slotBytes());
        }
        close(m_memoryFile);
    }
    WarmHelper(const WarmHelper &) = delete;
    WarmHelper &operator=(const WarmHelper &) = delete;

    Result decode(const Kind &kind)
    {
        Result r;
        const long helperBefore = processFaults(m_pid), before = ownFaults();
        r.begun = nowNs();
        const int slot = m_next;
        const std::uint64_t offset = slotBytes() * std::uint64_t(slot);
        m_next = (m_next + 1) % slotCount;
        sandboxwire::Request request{};
        request.offset = offset;
        request.capacity = slotBytes();
        request.keep = m_keep;
        const QSize box = boxFor(kind.format);
        request.boxWidth = box.width();
        request.boxHeight = box.height();
        std::strncpy(request.format, kind.format.constData(), sizeof request.format - 1);
        QByteArray message(reinterpret_cast<const char *>(&request), sizeof request);
        message.append(QFile::encodeName(kind.path));
        r.handedOver = nowNs();
        if (write(m_socket, message.constData(), size_t(message.size())) != message.size())
            die("request");
        sandboxwire::Reply reply{};
        if (read(m_socket, &reply, sizeof reply) != sizeof reply)
            die("reply");
        if (reply.status != 0)
            std::fprintf(stderr, "sandboxbench: the warm helper gave up on %s\n", kind.name);
        r.answered = nowNs();
        if (m_keep)
            takeKeptPicture(r, m_kept[slot]);
        else
            takePicture(r, m_memoryFile, offset, true);
        r.ready = nowNs();
        const long after = ownFaults();
        r.faults = processFaults(m_pid) - helperBefore + after - before;
        return r;
    }

    std::pair<double, double> residentMB() const { return ::residentMB(m_pid); }

    double startMs = 0;

private:
    static constexpr int slotCount = 2;
    // A kept slot holds a 12-megapixel picture at 4 bytes a pixel.
    std::uint64_t slotBytes() const { return m_keep ? sandboxwire::headerBytes + (64u << 20) : sandboxwire::slotBytes; }

    static void takeKeptPicture(Result &r, uchar *slot)
    {
        std::memcpy(&r.header, slot, sizeof r.header);
        const Header &h = r.header;
        if (h.magic != sandboxwire::magic || h.status != 0) {
            std::fprintf(stderr, "sandboxbench: the helper failed: %s\n",
                         h.magic == sandboxwire::magic ? h.message : "no answer");
            std::exit(1);
        }
        r.image = QImage(slot + sandboxwire::headerBytes, h.width, h.height, h.bytesPerLine, QImage::Format(h.format));
        if (h.colorCount > 0)
            r.image.setColorTable(QList<QRgb>(h.colors, h.colors + h.colorCount));
        r.natural = QSize(h.naturalWidth, h.naturalHeight);
    }

    bool m_keep;
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_memoryFile = -1;
    int m_next = 0;
    uchar *m_kept[slotCount] = {};
};

struct Figures {
    std::vector<double> ms, letGo, faults;
    std::vector<double> parts[8];
    bool direct = false;
};

struct KindFigures {
    Figures a, b, c, d;
    QSize natural, decoded;
};

template <typename F>
double timeMs(F &&f)
{
    const std::int64_t begun = nowNs();
    f();
    return ms(nowNs() - begun);
}

// What handing a 1920 x 1080 ARGB picture over in a memory file costs, beside what the
// in-process decoder pays for a new picture anyway and the two other ways over.
void mappingFigures(int rounds)
{
    const QSize size(1920, 1080);
    const std::size_t bytes = std::size_t(size.width()) * size.height() * 4;
    const int n = std::max(rounds * 2, 30);
    struct Line {
        const char *what;
        std::vector<double> ms, faults;
    };
    std::vector<Line> lines;
    auto measure = [&](std::size_t i, const char *what, const std::function<void()> &f) {
        if (lines.size() <= i)
            lines.push_back({what, {}, {}});
        const long before = ownFaults();
        lines[i].ms.push_back(timeMs(f));
        lines[i].faults.push_back(double(ownFaults() - before));
    };
    volatile unsigned sum = 0;
    auto touch = [&](const void *p) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (std::size_t o = 0; o < bytes; o += 4096)
            sum = sum + b[o];
    };
    std::vector<char> source(bytes, 0x55);
    for (int i = 0; i < n; ++i) {
        QImage image;
        measure(0, "in-process: new picture from the heap, every byte written", [&] {
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            std::memset(image.bits(), 0x55, bytes);
        });
        measure(1, "in-process: that picture let go", [&] { image = QImage(); });
        measure(2, "in-process: new pages from the system, every byte written", [&] {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                die("map");
            std::memset(p, 0x55, bytes);
            munmap(p, bytes);
        });

        int fd = -1;
        measure(3, "helper: memory file made, sized, mapped, every byte written", [&] {
            fd = newMemoryFile(bytes);
            void *w = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (w == MAP_FAILED)
                die("map");
            std::memset(w, 0x55, bytes);
            munmap(w, bytes);
        });
        measure(4, "bench: the written file mapped, pages brought in (MAP_POPULATE)", [&] {
            void *r = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
            touch(r);
            munmap(r, bytes);
        });
        measure(5, "bench: the written file mapped, a fault a page on first touch", [&] {
            void *r = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            touch(r);
            munmap(r, bytes);
        });
        void *r = mmap(nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        measure(6, "instead of mapping: copied out into a new picture", [&] {
            QImage own(size, QImage::Format_ARGB32_Premultiplied);
            std::memcpy(own.bits(), r, bytes);
        });
        munmap(r, bytes);
        measure(7, "memory file let go (last reference closed)", [&] { close(fd); });

        // The same bytes through a pipe, as the metafile helpers hand theirs over.
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            die("pipe");
        measure(8, "instead of a memory file: through a pipe into a new picture", [&] {
            std::thread writer([&] {
                std::size_t done = 0;
                while (done < bytes) {
                    const ssize_t w = write(p[1], source.data() + done, bytes - done);
                    if (w <= 0)
                        break;
                    done += std::size_t(w);
                }
                close(p[1]);
            });
            QImage own(size, QImage::Format_ARGB32_Premultiplied);
            std::size_t got = 0;
            ssize_t k;
            while (got < bytes && (k = read(p[0], own.bits() + got, bytes - got)) > 0)
                got += std::size_t(k);
            writer.join();
        });
        close(p[0]);
    }
    std::printf("\nHanding over a 1920 x 1080 ARGB picture (%.1f MB), %d times each; median [p25-p75], page faults\n",
                double(bytes) / 1e6, n);
    for (const Line &l : lines) {
        const Spread s = spread(l.ms);
        std::printf("  %-66s %6.2f ms [%5.2f-%5.2f] %6.0f\n", l.what, s.median, s.p25, s.p75, median(l.faults));
    }
}

void check(bool same, const char *kind, const char *mode)
{
    if (!same) {
        std::fprintf(stderr, "sandboxbench: %s decoded by %s differs from the program's own decode\n", kind, mode);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
    std::fprintf(stderr, "making the pictures...\n");
    const std::vector<Kind> kinds = makePictures(dir.path());

    std::vector<double> warmStarts;
    for (int i = 0; i < 5; ++i)
        warmStarts.push_back(WarmHelper(false).startMs);
    std::vector<double> noop, noopFaults;
    for (int i = 0; i < std::max(rounds, 10); ++i) {
        const std::int64_t begun = nowNs();
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = spawnHelper({"noop"}, devNull, devNull);
        close(devNull);
        long faults = 0;
        exitCode(pid, &faults);
        noop.push_back(ms(nowNs() - begun));
        noopFaults.push_back(double(faults));
    }

    WarmHelper warm(false), kept(true);
    std::vector<KindFigures> figures(kinds.size());
    // Once untimed: every decoder loaded, the files in the page cache, and all ways checked to
    // give the very picture the program gives.
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Kind &kind = kinds[k];
        const LoadedPicture own = decodedInProgram(kind);
        const Result b = decodeSpawned(kind);
        const Result c = warm.decode(kind);
        const Result d = kept.decode(kind);
        check(b.image == own.image && b.natural == own.natural, kind.name, "a spawned helper");
        check(c.image == own.image && c.natural == own.natural, kind.name, "the warm helper");
        check(d.image == own.image && d.natural == own.natural, kind.name, "the warm helper with kept slots");
        figures[k].natural = own.natural;
        figures[k].decoded = own.image.size();
        figures[k].b.direct = b.header.direct;
        figures[k].c.direct = c.header.direct;
        figures[k].d.direct = d.header.direct;
    }

    std::fprintf(stderr, "timing %d rounds...\n", rounds);
    auto record = [](Figures &f, Result &r, std::initializer_list<std::int64_t> points) {
        f.ms.push_back(ms(r.ready - r.begun));
        f.faults.push_back(double(r.faults));
        const std::int64_t *p = points.begin();
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            f.parts[i].push_back(ms(p[i + 1] - p[i]));
        f.letGo.push_back(timeMs([&] { r.image = QImage(); }));
    };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const Kind &kind = kinds[k];
            KindFigures &f = figures[k];
            // The order turns from round to round, so a busy spell of the machine falls on each.
            for (int m = 0; m < 4; ++m) {
                switch ((m + round) % 4) {
                case 0: {
                    LoadedPicture own;
                    const long before = ownFaults();
                    f.a.ms.push_back(timeMs([&] { own = decodedInProgram(kind); }));
                    f.a.faults.push_back(double(ownFaults() - before));
                    f.a.letGo.push_back(timeMs([&] { own = {}; }));
                    break;
                }
                case 1: {
                    Result b = decodeSpawned(kind);
                    const Header &h = b.header;
                    record(f.b, b, {b.begun, b.handedOver, h.startedNs, h.pluginNs, h.confinedNs, h.decodedNs,
                                    h.writtenNs, b.answered, b.ready});
                    break;
                }
                case 2: {
                    Result c = warm.decode(kind);
                    const Header &h = c.header;
                    record(f.c, c, {c.begun, h.startedNs, h.decodedNs, h.writtenNs, c.answered, c.ready});
                    break;
                }
                default: {
                    Result d = kept.decode(kind);
                    const Header &h = d.header;
                    record(f.d, d, {d.begun, h.startedNs, h.decodedNs, h.writtenNs, d.answered, d.ready});
                    break;
                }
                }
            }
        }
    }

    std::printf("Raster decoding in the program (a) and in confined helper processes: spawned per picture (b),\n"
                "started once and kept warm (c), warm with picture slots kept mapped and reused (d)\n");
    std::printf("%d rounds, interleaved; times in ms, median [p25-p75]; +ms and x: against the median of (a)\n",
                rounds);
    std::printf("JPEG decoded with the decoder's reduction for a maximised %d x %d view; helpers confined by\n"
                "the metafile helpers' filter%s, pixels handed back in a memory file; every picture checked equal\n"
                "to (a)\n\n",
                kBox.width(), kBox.height(),
                qEnvironmentVariableIsEmpty("SANDBOXBENCH_UNCONFINED") ? "" : " (LEFT OUT: SANDBOXBENCH_UNCONFINED)");
    std::printf("%-5s %-12s %-12s | %-20s | %-20s %7s %6s | %-20s %7s %6s | %-20s %7s %6s\n", "kind", "picture",
                "decoded", "(a) in-process", "(b) spawned", "+ms", "x", "(c) warm", "+ms", "x", "(d) warm, kept",
                "+ms", "x");
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const KindFigures &f = figures[k];
        const Spread a = spread(f.a.ms);
        std::printf("%-5s %-12s %-12s | %6.1f [%5.1f-%5.1f]", kinds[k].name, qPrintable(describe(f.natural)),
                    qPrintable(describe(f.decoded)), a.median, a.p25, a.p75);
        for (const Figures *x : {&f.b, &f.c, &f.d}) {
            const Spread s = spread(x->ms);
            std::printf(" | %6.1f [%5.1f-%5.1f] %+7.1f %6.2f", s.median, s.p25, s.p75, s.median - a.median,
                        s.median / a.median);
        }
        std::printf("\n");
    }

    std::printf("\nPage faults per picture (helper and bench together), medians; pixels written straight into\n"
                "the memory file (direct) or decoded apart and copied\n");
    std::printf("%-5s %8s %8s %8s %8s   %s\n", "kind", "(a)", "(b)", "(c)", "(d)", "direct b/c/d");
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const KindFigures &f = figures[k];
        std::printf("%-5s %8.0f %8.0f %8.0f %8.0f   %s/%s/%s\n", kinds[k].name, median(f.a.faults),
                    median(f.b.faults), median(f.c.faults), median(f.d.faults), f.b.direct ? "yes" : "no",
                    f.c.direct ? "yes" : "no", f.d.direct ? "yes" : "no");
    }

    std::printf("\n(b) where the time goes, medians in ms\n");
    std::printf("%-5s %8s %8s %8s %8s %8s %8s %8s %8s\n", "kind", "prepare", "exec+ld", "loadDec", "confine",
                "decode", "write", "exit", "map");
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::printf("%-5s", kinds[k].name);
        for (int i = 0; i < 8; ++i)
            std::printf(" %8.2f", median(figures[k].b.parts[i]));
        std::printf("\n");
    }
    std::printf("(prepare: open the file, make the memory file; exec+ld: spawn to the helper's main, Qt's\n"
                "libraries linked; loadDec: Qt finds and loads the decoder; write: the copy into the memory\n"
                "file unless direct, and the header; exit: the helper ends and is reaped; map: the bench\n"
                "maps the pixels with their pages brought in)\n");

    std::printf("\n(c) and (d) where the time goes, medians in ms\n");
    std::printf("%-5s | %8s %8s %8s %8s %8s | %8s %8s %8s %8s %8s\n", "kind", "request", "decode", "write", "reply",
                "map", "request", "decode", "write", "reply", "map");
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::printf("%-5s |", kinds[k].name);
        for (int i = 0; i < 5; ++i)
            std::printf(" %8.2f", median(figures[k].c.parts[i]));
        std::printf(" |");
        for (int i = 0; i < 5; ++i)
            std::printf(" %8.2f", median(figures[k].d.parts[i]));
        std::printf("\n");
    }
    std::printf("(reply: the helper lets its mapping go and answers; map: as in (b), nothing in (d))\n");

    std::printf("\nLetting the decoded picture go, medians in ms\n");
    std::printf("%-5s %8s %8s %8s %8s\n", "kind", "(a)", "(b)", "(c)", "(d)");
    for (std::size_t k = 0; k < kinds.size(); ++k)
        std::printf("%-5s %8.2f %8.2f %8.2f %8.2f\n", kinds[k].name, median(figures[k].a.letGo),
                    median(figures[k].b.letGo), median(figures[k].c.letGo), median(figures[k].d.letGo));
    std::printf("((c) also empties the picture's slot of the shared memory file; (d) keeps it)\n");

    const Spread n = spread(noop), w = spread(warmStarts);
    std::printf("\nHelper start alone: spawn, link Qt, confine, exit: median %.1f ms [%.1f-%.1f], %.0f page faults,"
                " %zu times\n",
                n.median, n.p25, n.p75, median(noopFaults), noop.size());
    std::printf("Warm helper start: spawn, link Qt, load all six decoders, confine, ready: median %.1f ms "
                "[%.1f-%.1f], %zu times\n",
                w.median, w.min, w.max, warmStarts.size());

    const auto [warmOwn, warmShared] = warm.residentMB();
    const auto [keptOwn, keptShared] = kept.residentMB();
    std::printf("Warm helper resident memory after the run: (c) %.1f MB own, %.1f MB of shared slots; (d) %.1f MB "
                "own, %.1f MB of shared slots\n",
                warmOwn, warmShared, keptOwn, keptShared);

    mappingFigures(rounds);
    return 0;
}
