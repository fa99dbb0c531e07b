#include "fuzz/bodies.h"

#include "MenuFiler/menufiler.h"
#include "app/settings.h"
#include "browse/folderrules.h"
#include "platform/errors.h"
#include "platform/integertext.h"
#include "platform/linelist.h"
#include "platform/nativepath.h"
#include "decode/metafile/metafilecommon.h"
#include "confined/pictureloader.h"
#include "picture/picturekinds.h"
#include "view/layout.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Raw UTF-16 code units, unpaired surrogates and all, as a drop or a command line can carry them.
QString utf16(const std::uint8_t *data, std::size_t size)
{
    return QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
}

// Text a line list can hold exactly: any well-formed text, and the escaped bytes of a path that
// is no UTF-8 as the reader gives them. A lone surrogate of another kind has no bytes to be
// written as.
bool representable(const QString &text)
{
    return NativePath::decode(NativePath::encode(text)) == text;
}

bool representable(const QStringList &lines)
{
    return std::all_of(lines.begin(), lines.end(), [](const QString &line) { return representable(line); });
}

const QString &scratchDir()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void writeFile(const QString &path, const std::uint8_t *data, std::size_t size)
{
    QFile f(path);
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file cannot be written");
    f.write(reinterpret_cast<const char *>(data), qint64(size));
}

} // namespace

namespace FuzzBodies {

void integerText(const std::uint8_t *data, std::size_t size)
{
    const QString text = utf16(data, size);
    const std::optional<qint32> value = tryParseInteger(text);
    if (!value)
        return;
    // Whatever was accepted is written back in a form that reads to the same number.
    require(tryParseInteger(::integerText(*value)) == value, "integer text does not read back");
}

void lineList(const std::uint8_t *data, std::size_t size)
{
    const QStringList lines = LineList::decode(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    for (const QString &line : lines)
        require(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')), "a line holds a line break");
    // What we write must read back as it was: nothing may be lost or reinterpreted.
    if (representable(lines))
        require(LineList::decode(LineList::encode(lines)) == lines, "line list does not read back as written");
}

void settings(const std::uint8_t *data, std::size_t size)
{
    const QStringList lines = LineList::decode(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    QString problem;
    const Settings read = Settings::parse(lines, &problem);
    // The next save must be sound: what is written reads back without complaint, to the same state.
    const QStringList written = read.lines();
    if (!representable(written))
        return;
    QString again;
    const Settings back = Settings::parse(LineList::decode(LineList::encode(written)), &again);
    require(again.isEmpty(), "saved settings do not read back without error");
    require(back.designName == read.designName && back.dir == read.dir, "saved texts change on reading");
    require(back.width == read.width && back.height == read.height && back.left == read.left
                && back.top == read.top && back.nummer == read.nummer,
            "saved numbers change on reading");
    require(back.keepSize == read.keepSize && back.fileList == read.fileList
                && back.controlPanel == read.controlPanel,
            "saved flags change on reading");
    // The seconds field shows what the up-down buttons are set to, the stored number kept within
    // 1 to 60; the next start must show what this one did.
    require(back.seconds == read.seconds && QString::number(qBound(1, back.secondsValue, 60)) == read.seconds,
            "saved interval changes on reading");
}

void recentItems(const std::uint8_t *data, std::size_t size)
{
    const QString path = scratchDir() + QStringLiteral("/reopendir.txt");
    writeFile(path, data, size);
    TReopenFiler filer;
    filer.setItemtype(itAndet);
    filer.setItemfile(path);
    try {
        filer.HentReopenFiler();
    } catch (const VismoraError &) {
        // A damaged file is reported to the caller; the list must still be usable.
    }
    require(filer.Antal() == filer.records().size(), "count and records disagree");
    require(filer.Antal() >= 0 && filer.Antal() <= TReopenFiler::MaxAntal, "count out of bounds");
    filer.InsertItem(QStringLiteral("/tmp/a"), QStringLiteral("a"));
    require(filer.Antal() <= std::max(filer.Filantal(), 0) || filer.Antal() == 0, "insertion left too many");
    // The next save is sound: it reads back without error to the same list.
    filer.GemReopenFiler();
    TReopenFiler back;
    back.setItemtype(itAndet);
    back.setItemfile(path);
    back.HentReopenFiler();
    require(back.Filantal() == filer.Filantal() && back.Antal() == filer.Antal(), "saved counts change on reading");
    bool valid = true;
    for (const TReopenRec &r : filer.records())
        valid = valid && representable(r.Caption) && representable(r.Filnavn);
    if (valid)
        require(back.records() == filer.records(), "saved records change on reading");
}

void folderRules(const std::uint8_t *data, std::size_t size)
{
    const QString all = utf16(data, size);
    // The first NUL splits the input into an argument and a working folder.
    const qsizetype cut = all.indexOf(QChar(0));
    const QString argument = cut < 0 ? all : all.left(cut);
    const QString workingDir = cut < 0 ? QStringLiteral("/home") : all.mid(cut + 1);
    const QString folder = FolderRules::commandLineFolder(argument, workingDir);
    require(argument.isEmpty() || !folder.isEmpty(), "an argument gave no folder");
    const QString dropped = FolderRules::cutDroppedPath(argument);
    require(dropped.size() <= 254 && argument.startsWith(dropped), "dropped path not cut as read");
    const QString extension = FolderRules::extension(argument);
    require(extension.isEmpty() || (extension.startsWith(QLatin1Char('.')) && argument.endsWith(extension)), "bad extension");
    FolderRules::isPictureName(argument.toUtf8().constData());
    const QString with = FolderRules::folderWithSeparator(argument);
    require(argument.startsWith(with), "folder is no prefix");
    const QString without = FolderRules::folderWithoutSeparator(argument);
    require(argument.startsWith(without), "folder is no prefix");
}

void digitsOnly(const std::uint8_t *data, std::size_t size)
{
    const QString text = utf16(data, size);
    const QString digits = DigitsOnly(text, QStringLiteral("10"));
    require(!digits.isEmpty() && digits.size() <= std::max<qsizetype>(text.size(), 2), "digits out of nowhere");
    for (QChar c : digits)
        require(c >= QLatin1Char('0') && c <= QLatin1Char('9'), "a non-digit kept");
}

void picture(const char *extension, const std::uint8_t *data, std::size_t size)
{
    static const bool quietBackground = (prepareBackgroundDecoding(), true);
    Q_UNUSED(quietBackground);
    const QString path = scratchDir() + QStringLiteral("/input.") + QLatin1String(extension);
    writeFile(path, data, size);
    // Smaller limits than the program's keep each run quick; the checks they drive are the same.
    PictureLoadLimits limits;
    limits.maxPixels = 16'000'000;
    limits.allocationLimitMB = 256;
    limits.metafileTimeoutMs = 5000;
    limits.metafileMemoryBytes = 512LL * 1024 * 1024;
    const PictureKind *kind = pictureKind(extension);
    const bool metafile = kind && kind->metafile;
    QImage image;
    QString refusal;
    try {
        image = loadPicture(path, limits);
        require(!image.isNull(), "a picture loaded empty");
        // Metafiles are drawn on a canvas of the helper's own fixed limit, whatever the caller's.
        const qint64 most = metafile ? metafile::maxPixels : limits.maxPixels;
        require(qint64(image.width()) * image.height() <= most, "a picture beyond the limit");
    } catch (const PictureError &e) {
        refusal = e.message();
        require(!refusal.isEmpty(), "a refusal without a reason");
    }
    if (metafile)
        return;

    // Shown at a third of its size, so a JPEG takes the reduced decode; what the view and the
    // prefetcher get must agree with the full decode: the same picture size, the same refusal.
    const ShownSize third =
        ShownSize::exactly(image.isNull() ? QSize(16, 16) : QSize(std::max(1, image.width() / 3), std::max(1, image.height() / 3)));
    try {
        const LoadedPicture view = loadPictureForView(path, third, limits);
        require(refusal.isEmpty(), "the view shows a picture the full decode refuses");
        require(view.natural == image.size(), "the view's natural size differs from the full decode");
        require(view.sufficesFor(third), "the view's decode is smaller than shown");
    } catch (const PictureError &e) {
        require(e.message() == refusal, "the view refuses in other words than the full decode");
    }
    const LoadedPicture background = decodeInBackground(path, third, 64LL * 1024 * 1024, limits);
    if (!background.isNull()) {
        require(refusal.isEmpty(), "the prefetcher decodes a picture the full decode refuses");
        require(background.natural == image.size(), "the prefetched natural size differs from the full decode");
        require(background.sufficesFor(third), "the prefetched decode is smaller than shown");
    }
}

} // namespace FuzzBodies
