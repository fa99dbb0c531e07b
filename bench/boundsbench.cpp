// What the JPEG header walk costs beside the decode it guards: a 24-megapixel photo, baseline and
// progressive, its headers walked and the file decoded as the view decodes it (3/8 by libjpeg for
// a maximized full-HD view) and in full (Qt's reader), turn about in one run. The decodes include
// their own walk. The file lies in the page cache, as a picture stepped to does.
// Usage: boundsbench [runs]
#include "benchphoto.h"
#include "benchstats.h"
#include "decode/jpeg/jpegbounds.h"
#include "confined/pictureloader.h"
#include "decode/rasterdecode.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool save(const QImage &image, const QString &path, bool progressive)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image);
}

double walkMs(const QString &path, int *scans)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer t;
    t.start();
    const JpegBounds::Layout layout = JpegBounds::walk(file);
    const double ms = t.nsecsElapsed() / 1e6;
    *scans = layout.scans;
    return layout.scans > 0 ? ms : -1;
}

double decodeMs(const QString &path, const ShownSize &shown)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QElapsedTimer t;
    t.start();
    const LoadedPicture picture = decodeRaster(file, "jpeg", PictureLoadLimits(), shown);
    return picture.isNull() ? -1 : t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir work;
    const QImage photo = photoLike(6000, 4000, 1);
    const ShownSize fullHd = ShownSize::fittedInto(QSize(1920, 1080));
    std::printf("24 MP JPEG (6000 x 4000, quality 90), %d runs, medians\n", runs);
    for (const bool progressive : {false, true}) {
        const QString path = work.filePath(progressive ? QStringLiteral("progressive.jpg") : QStringLiteral("baseline.jpg"));
        if (!save(photo, path, progressive)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        std::vector<double> walk, reduced, full;
        int scans = 0;
        for (int i = 0; i < runs; ++i) {
            walk.push_back(walkMs(path, &scans));
            reduced.push_back(decodeMs(path, fullHd));
            full.push_back(decodeMs(path, ShownSize()));
        }
        for (const std::vector<double> *v : {&walk, &reduced, &full})
            if (std::find(v->begin(), v->end(), -1.0) != v->end()) {
                std::fprintf(stderr, "a walk or a decode failed\n");
                return 1;
            }
        std::printf("  %s, %.1f MB, %d scan%s:\n", progressive ? "progressive" : "baseline",
                    QFile(path).size() / 1e6, scans, scans == 1 ? "" : "s");
        std::printf("    header walk:         %8.3f ms (%.2f %% of the decode for the view)\n", median(walk),
                    100 * median(walk) / median(reduced));
        std::printf("    decode for the view: %8.1f ms\n", median(reduced));
        std::printf("    decode in full:      %8.1f ms\n", median(full));
    }
    return 0;
}
