// What colour management costs on a 24-megapixel photo with an Adobe RGB profile: the view's
// decode with the conversion, against the same photo without a profile (nothing converted on an
// sRGB display), fitted in a 1000 x 700 window (the decoder's 1/4 reduction) and at 100 %; and
// the conversion alone at both sizes, to the sRGB display and to a ProPhoto display. Medians.
// Usage: colourbench [runs]
#include "benchphoto.h"
#include "colour/colour.h"
#include "confined/pictureloader.h"

#include <QColorSpace>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    QImage photo = photoLike(6000, 4000);
    const QString plain = dir.filePath("plain.jpg");
    const QString tagged = dir.filePath("adobergb.jpg");
    photo.save(plain, "JPEG", 90);
    photo.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    photo.save(tagged, "JPEG", 90);
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();

    const ShownSize fit = ShownSize::fittedInto(QSize(1000, 700));
    const ShownSize natural;
    auto load = [](const QString &path, const ShownSize &shown) {
        return [=] {
            if (loadPictureForView(path, shown).isNull())
                std::fprintf(stderr, "cannot load %s\n", qPrintable(path));
        };
    };
    std::printf("24 MP JPEG (6000 x 4000), %d runs each, %d threads\n", runs, QThread::idealThreadCount());
    for (const auto &[name, shown] : {std::pair{"fitted in 1000 x 700", fit}, std::pair{"at 100 %", natural}}) {
        const LoadedPicture decoded = loadPictureForView(plain, shown);
        QImage raw = decoded.image;
        raw.setColorSpace(QColorSpace());
        std::printf("  %s (decoded %d x %d):\n", name, raw.width(), raw.height());
        std::printf("    view's decode, no profile:        %7.1f ms\n", medianMs(runs, load(plain, shown)));
        std::printf("    view's decode, Adobe RGB profile: %7.1f ms\n", medianMs(runs, load(tagged, shown)));
        // The conversion gets a freshly decoded picture of its own, as after a decode.
        QImage fresh;
        auto copy = [&] { fresh = raw.copy(); };
        std::printf("    conversion alone, to sRGB:        %7.1f ms\n",
                    medianMs(runs, [&] { fresh = Colour::toDisplay(std::move(fresh), adobe); }, copy));
        Colour::setDisplayProfile(QColorSpace(QColorSpace::ProPhotoRgb).iccProfile());
        std::printf("    conversion alone, sRGB to ProPhoto display: %7.1f ms\n",
                    medianMs(runs, [&] { fresh = Colour::toDisplay(std::move(fresh)); }, copy));
        Colour::setDisplayProfile({});
    }
    return 0;
}
