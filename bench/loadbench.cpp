// Times loadPicture on large pictures of each kind: median of several runs, and peak memory.
// Usage: loadbench [runs]
#include "platform/errors.h"
#include "confined/pictureloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Smooth gradients with a little noise compress roughly like a photo.
QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed repeats the same noise on every run, so timings from separate runs are for
    // the same pixels.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(16));
            // The mask wraps bright values instead of clamping them: at x = 5999 of 6000 the red
            // ramp gives 254, and noise 15 makes 269, stored as 13. Blue peaks at 126 + 15 and
            // never wraps.
            line[x] = qRgb((x * 255 / width + noise) & 0xff, (y * 255 / height + noise) & 0xff,
                           ((x + y) * 127 / (width + height) + noise) & 0xff);
        }
    }
    return image;
}

// On Linux ru_maxrss is in kilobytes. For RUSAGE_CHILDREN it is the largest single child already
// waited for, not a sum.
long peakKilobytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Needs runs of at least 1, since the median indexes the list; main clamps it. A refusal on any
// run drops the times gathered so far and prints only the reason.
void bench(const char *label, const QString &path, int runs)
{
    QList<double> times;
    QSize size;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        try {
            // The returned picture is a temporary that dies at the end of this statement, so
            // releasing it falls within the measured time.
            size = loadPicture(path).size();
        } catch (const PictureError &e) {
            std::printf("%-28s refused: %s\n", label, qPrintable(e.message()));
            return;
        }
        times.append(timer.nsecsElapsed() / 1e6);
    }
    // Sorting puts the minimum first and the maximum last. With an even count the upper middle
    // value is taken: 4 runs give index 2, the third fastest.
    std::sort(times.begin(), times.end());
    std::printf("%-28s %5dx%-5d median %8.1f ms  (min %.1f, max %.1f)  peak RSS %ld MB, helpers %ld MB\n", label,
                size.width(), size.height(), times[times.size() / 2], times.first(), times.last(),
                peakKilobytes(RUSAGE_SELF) / 1024, peakKilobytes(RUSAGE_CHILDREN) / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 in atoi and is raised to 1.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::printf("%d runs each; peak RSS is the high-water mark so far, of this process and of the\n"
                "largest helper process (metafiles run first, while this process is still small,\n"
                "because a helper's figure includes what it inherited before starting)\n", runs);

    const QString emf = QStringLiteral(VISMORA_TESTDATA "/corpus/emf/emf2svg--test-039.emf");
    const QString wmf = QStringLiteral(VISMORA_TESTDATA "/corpus/wmf/lo--tdf88163-wrong-font-size.wmf");
    for (const QString &sample : {emf, wmf}) {
        if (!QFile::exists(sample)) {
            std::fprintf(stderr, "%s is missing\n", qPrintable(sample));
            return 1;
        }
    }
    bench("EMF test-039 (sample)", emf, runs);
    bench("WMF tdf88163 (sample)", wmf, runs);

    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    const QString tiff = dir.filePath(QStringLiteral("photo.tif"));
    {
        // The block frees the 96 MB of pixels (6000 x 4000 x 4 bytes) before the timed loads
        // begin.
        const QImage photo = photoLike(6000, 4000);
        if (!photo.save(jpeg, "JPEG", 90) || !photo.save(png, "PNG") || !photo.save(tiff, "TIFF")) {
            std::fprintf(stderr, "cannot write the test pictures\n");
            return 1;
        }
    }
    std::printf("(generating the 96 MB test photo raised this process's peak)\n");
    bench("JPEG 6000x4000 (24 MP)", jpeg, runs);
    bench("PNG 6000x4000", png, runs);
    bench("TIFF 6000x4000 (LZW)", tiff, runs);
    return 0;
}
