// What decoding in a confined helper costs, on the program's own roads: for each raster kind,
// interleaved in one run, the in-process decode (decodeRaster) against the same decode in a warm
// helper (HelperPool::decode), pixels handed over in a memory file. Both give the picture at
// its natural size, as asked for the natural size; medians over the rounds.
//
//   helperbench [ROUNDS]     (default 9)
#include "benchkinds.h"
#include "benchstats.h"
#include "decode/rasterdecode.h"
#include "confined/helperpool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

LoadedPicture inProcess(const Kind &kind)
{
    QFile file(kind.path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeRaster(file, kind.format, PictureLoadLimits());
}

LoadedPicture inHelper(const Kind &kind)
{
    QFile file(kind.path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return HelperPool::decode(file.handle(), kind.format, PictureLoadLimits(), ShownSize(),
                              std::numeric_limits<qint64>::max(), DecodeFor::Screen)
        .picture;
}

double timeMs(const std::function<LoadedPicture()> &decode, QImage *kept)
{
    QElapsedTimer clock;
    clock.start();
    LoadedPicture picture = decode();
    const double ms = clock.nsecsElapsed() / 1e6;
    if (kept)
        *kept = picture.image;
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;
    QTemporaryDir dir;
    const std::vector<Kind> kinds = makePictures(dir.path());
    std::printf("%d rounds, each kind decoded in the program and in a warm confined helper, interleaved\n", rounds);
    std::printf("%-5s %-12s %12s %12s %10s\n", "kind", "size", "program ms", "helper ms", "extra ms");
    for (const Kind &kind : kinds) {
        QImage own, helped;
        timeMs([&] { return inHelper(kind); }, nullptr); // the helper started and its reader loaded
        std::vector<double> a, b;
        for (int r = 0; r < rounds; ++r) {
            a.push_back(timeMs([&] { return inProcess(kind); }, &own));
            b.push_back(timeMs([&] { return inHelper(kind); }, &helped));
        }
        if (own.isNull() || own != helped)
            std::printf("%-5s: the helper's picture differs from the program's\n", kind.name);
        const double pa = median(a), pb = median(b);
        std::printf("%-5s %5d x %-5d %12.1f %12.1f %+10.1f\n", kind.name, own.width(), own.height(), pa, pb, pb - pa);
    }
    return 0;
}
