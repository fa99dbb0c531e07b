// A 24-megapixel photo read for a maximized full-HD view (libjpeg at 3/8 of its size) by one thread
// and by two, turn about, with djpeg's decode at the same scale in the same run as the baseline.
// On a quiet machine: two threads need a free core, which a launch's window building takes.
// Usage: threadsbench [runs]
#include "benchphoto.h"
#include "benchstats.h"
#include "decode/jpeg/jpegreduce.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double readMs(const QString &path, int threads)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer t;
    t.start();
    const QImage picture = JpegReduce::read(file, 3, {}, qint64(1) << 30, {}, threads);
    return picture.isNull() ? -1 : t.nsecsElapsed() / 1e6;
}

double djpegMs(const QString &path)
{
    QElapsedTimer t;
    t.start();
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-scale"), QStringLiteral("3/8"), QStringLiteral("-outfile"),
                                          QStringLiteral("/dev/null"), path});
    return djpeg.waitForFinished(60'000) && djpeg.exitCode() == 0 ? t.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("photo.jpg"));
    if (!photoLike(6000, 4000, 1).save(path, "JPEG", 90)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    std::vector<double> one, two, djpeg;
    for (int i = 0; i < runs; ++i) {
        djpeg.push_back(djpegMs(path));
        one.push_back(readMs(path, 1));
        two.push_back(readMs(path, 2));
    }
    for (const std::vector<double> *v : {&one, &two, &djpeg})
        if (std::find(v->begin(), v->end(), -1.0) != v->end()) {
            std::fprintf(stderr, "a read failed\n");
            return 1;
        }
    std::printf("24 MP JPEG at 3/8 (2250 x 1500), %d runs, medians\n", runs);
    std::printf("  djpeg -scale 3/8 (process): %7.1f ms\n", median(djpeg));
    std::printf("  one thread:                 %7.1f ms\n", median(one));
    std::printf("  two threads:                %7.1f ms  (%.2f x one thread)\n", median(two), median(two) / median(one));
    return 0;
}
