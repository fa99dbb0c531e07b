// The work whose instruction count bench/instructions.sh reports: listing and ordering a folder
// of pictures, and decoding a 24-megapixel JPEG for a maximised 1920 x 1080 view: the readers'
// own work, run here as the helper runs it (valgrind does not follow the helper), and the
// viewer's side of the same picture through a helper. Run under
// valgrind's callgrind with instrumentation off at start, only the work between the marks is
// counted; the count is the same for the same binary and input however busy the machine is, so
// two builds can be compared exactly.
//
//   countbench make FOLDER COUNT JPEG   makes COUNT empty picture files in FOLDER and the JPEG
//   countbench list FOLDER              lists and orders FOLDER's pictures
//   countbench decode JPEG              decodes JPEG as the helper does for the view, maximised
//   countbench load JPEG                asks a helper for JPEG as the view does, maximised
#include "benchfolder.h"
#include "benchphoto.h"
#include "browse/picturelist.h"
#include "colour/colour.h"
#include "confined/pictureloader.h"
#include "decode/pictureanswer.h"
#include "picture/picturekinds.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <unistd.h>
// The marks cost nothing outside valgrind; without its headers they are left out.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

int make(const QString &folder, int count, const QString &jpeg)
{
    if (!makeEmptyPictures(folder, count))
        return 1;
    QImageWriter writer(jpeg, "jpeg");
    writer.setQuality(90);
    return writer.write(photoLike(6000, 4000)) ? 0 : 1;
}

int list(const QString &folder)
{
    CALLGRIND_START_INSTRUMENTATION;
    const QStringList names = listPictureFiles(folder);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("%lld names\n", qlonglong(names.size()));
    return names.isEmpty() ? 1 : 0;
}

int report(const LoadedPicture &picture)
{
    std::printf("%d x %d decoded of %d x %d\n", picture.image.width(), picture.image.height(),
                picture.natural.width(), picture.natural.height());
    return picture.isNull() ? 1 : 0;
}

const ShownSize maximised = ShownSize::fittedInto(QSize(1920, 1080));

int decode(const QString &jpeg)
{
    QFile file(jpeg);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray decoder(pictureKind("jpg")->decoder);
    CALLGRIND_START_INSTRUMENTATION;
    PictureAnswer answer = decodeAnswer(file, decoder, PictureLoadLimits(), maximised,
                                        std::numeric_limits<qint64>::max(), DecodeFor::Screen);
    answer.picture.image = Colour::toDisplay(std::move(answer.picture.image), answer.profile);
    CALLGRIND_STOP_INSTRUMENTATION;
    return report(answer.picture);
}

int load(const QString &jpeg)
{
    CALLGRIND_START_INSTRUMENTATION;
    const LoadedPicture picture = loadPictureForView(jpeg, maximised);
    CALLGRIND_STOP_INSTRUMENTATION;
    return report(picture);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("make"))
        return make(args.at(2), args.at(3).toInt(), args.at(4));
    if (args.size() == 3 && args.at(1) == QLatin1String("list"))
        return list(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("decode"))
        return decode(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("load"))
        return load(args.at(2));
    std::fprintf(stderr, "usage: countbench make FOLDER COUNT JPEG | list FOLDER | decode JPEG | load JPEG\n");
    return 2;
}
