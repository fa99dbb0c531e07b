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
#include "confined/reply.h"
#include "confined/wire.h"
#include "colour/colour.h"
#include "decode/embeddedprofile.h"
#include "decode/jpeg/jpegreduce.h"
#include "picture/picturekinds.h"
#include "view/layout.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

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

QByteArray bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The memory file's contents as the helper left them: what it wrote, zeros after.
struct Written {
    const std::uint8_t *data;
    std::size_t size;
    std::uint8_t at(qint64 offset) const { return offset < qint64(size) ? data[offset] : 0; }
};

// A memory file made and sealed as the pool makes and seals one, holding what the helper wrote.
int answerFile(const PictureLoadLimits &limits, const Written &written)
{
    const int memory = HelperReply::newAnswerFile(limits);
    require(memory >= 0, "no memory file for the answer");
    for (std::size_t done = 0; done < written.size;) {
        const ssize_t n = pwrite(memory, written.data + done, written.size - done, off_t(done));
        require(n > 0, "the answer cannot be written");
        done += std::size_t(n);
    }
    require(HelperReply::seal(memory), "an unmapped memory file cannot be sealed");
    return memory;
}

// Every byte of the mapped pixels read and compared with what was written (an overread faults),
// and the picture taken on as the viewer takes it.
void checkPicture(const PictureAnswer &answer, const wire::Reply &reply, const PictureLoadLimits &limits,
                  const Written &written)
{
    const QImage &image = answer.picture.image;
    const QSize natural = answer.picture.natural;
    require(!image.isNull() && image.width() == reply.width && image.height() == reply.height,
            "the picture is not of the size the reply says");
    require(natural.width() >= image.width() && natural.height() >= image.height()
                && qint64(natural.width()) * natural.height() <= limits.maxPixels,
            "the natural size is beyond the limit or below the picture's");
    const qint64 pixelBytes = qint64(image.bytesPerLine()) * image.height();
    require(pixelBytes + answer.profile.size() <= HelperReply::answerRoom(limits), "the answer is beyond its room");
    require(image.colorCount() <= 256, "more than 256 colours");
    for (qsizetype i = 0; i < answer.profile.size(); ++i)
        require(std::uint8_t(answer.profile[i]) == written.at(reply.profileOffset + i),
                "the profile differs from the memory file");
    // The program's own limits let an answer take a gigabyte, too much to read each time: of a
    // large one, the first and the last line.
    const auto checkLine = [&](int y) {
        const uchar *line = image.constScanLine(y);
        const qint64 start = qint64(y) * image.bytesPerLine();
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            require(line[x] == written.at(start + x), "a pixel differs from the memory file");
    };
    if (pixelBytes > 8 * 1024 * 1024) {
        checkLine(0);
        checkLine(image.height() - 1);
        return;
    }
    for (int y = 0; y < image.height(); ++y)
        checkLine(y);
    // As the loader passes it on to the view, which paints premultiplied pixels.
    const QImage shown = answer.inks ? Colour::inksToDisplay(image, answer.profile) : Colour::toDisplay(image, answer.profile);
    require(shown.size() == image.size(), "the colours changed the picture's size");
    require(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied).size() == image.size(),
            "the picture cannot be painted");
}

void checkFrameList(const HelperReply::FrameList &list, const wire::Reply &reply, const Written &written)
{
    require(list.delays.size() == reply.frameCount && list.repeats == reply.repeats, "the frame list is not as told");
    for (qsizetype i = 0; i < list.delays.size(); ++i) {
        std::int32_t stored = 0;
        for (int b = 0; b < 4; ++b)
            reinterpret_cast<std::uint8_t *>(&stored)[b] = written.at(i * 4 + b);
        require(list.delays[i] == stored && stored >= 0, "a frame's delay is not as stored");
    }
}

bool printableOnly(const QString &text, bool lineBreaks)
{
    return std::none_of(text.begin(), text.end(), [lineBreaks](QChar c) {
        const char16_t u = c.unicode();
        const bool kept = lineBreaks && (u == u'\n' || u == u'\t');
        return (!kept && (u < 0x20 || (u >= 0x7F && u < 0xA0))) || c.category() == QChar::Other_Format;
    });
}

// Small pictures of every pixel format a decoder gives, with colours, greys and alpha of all
// sorts.
const QList<QImage> &pictureOfEachFormat()
{
    static const QList<QImage> pictures = [] {
        QImage base(7, 5, QImage::Format_ARGB32);
        quint32 seed = 12345;
        for (int y = 0; y < base.height(); ++y)
            for (int x = 0; x < base.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                base.setPixel(x, y, seed | (x == 0 ? 0xFF000000u : 0u));
            }
        QList<QImage> all;
        for (const QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888,
              QImage::Format_RGB16, QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_Indexed8,
              QImage::Format_Mono, QImage::Format_MonoLSB, QImage::Format_RGBX64, QImage::Format_RGBA64,
              QImage::Format_RGBA64_Premultiplied})
            all.append(base.convertToFormat(format));
        return all;
    }();
    return pictures;
}

void convertThrough(const QByteArray &icc)
{
    for (const QImage &picture : pictureOfEachFormat()) {
        const QImage shown = Colour::toDisplay(picture, icc);
        require(shown.size() == picture.size(), "the colours changed a picture's size");
    }
    // Inks go through the standard CMYK profile when the input is none: that costs a tenth of a
    // second each time and is the same every time.
    if (icc.mid(16, 4) != "CMYK")
        return;
    const QImage &inks = pictureOfEachFormat().constFirst();
    const QImage shown = Colour::inksToDisplay(inks, icc);
    require(shown.size() == inks.size() && shown.format() == QImage::Format_RGB32, "inks not shown as a picture");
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

void helperReply(const std::uint8_t *data, std::size_t size)
{
    wire::Reply reply{};
    const std::size_t head = std::min(size, sizeof reply);
    std::memcpy(&reply, data, head);
    const Written written{data + head, size - head};
    // The program's limits, and small ones that a fuzzed answer can reach.
    static const QList<PictureLoadLimits> limitsTried = [] {
        PictureLoadLimits small;
        small.maxPixels = 1 << 20;
        small.allocationLimitMB = 4;
        PictureLoadLimits tiny;
        tiny.maxPixels = 64 * 64;
        tiny.allocationLimitMB = 1;
        return QList<PictureLoadLimits>{PictureLoadLimits(), small, tiny};
    }();
    for (const PictureLoadLimits &limits : limitsTried) {
        const int memory = answerFile(limits, written);
        if (const std::optional<PictureAnswer> answer = HelperReply::picture(reply, memory, limits))
            checkPicture(*answer, reply, limits, written);
        if (const std::optional<HelperReply::FrameList> list = HelperReply::frameList(reply, memory))
            checkFrameList(*list, reply, written);
        ::close(memory);
    }
    const QString failure = HelperReply::failure(reply);
    require(printableOnly(failure, false), "a decoder's message keeps a control character");
    require(failure.size() <= qsizetype(sizeof reply.message), "a decoder's message grew");
    require(printableOnly(HelperReply::printable(bytesOf(data, size)), true),
            "printed text keeps a control character");
}

void colourProfile(const std::uint8_t *data, std::size_t size)
{
    const QString path = scratchDir() + QStringLiteral("/profile");
    writeFile(path, data, size);
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "scratch file cannot be read");
    for (const char *format : {"jpeg", "png", "tiff", "bmp", "ico"}) {
        for (const QSize entry : {QSize(32, 32), QSize(256, 256)}) {
            const QByteArray icc = EmbeddedProfile::read(file, format, entry);
            require(icc.size() <= maxIccProfileBytes, "a profile beyond the largest taken");
        }
    }
    const QByteArray icc = bytesOf(data, size);
    static const QByteArray wide = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    for (const QByteArray &display : {QByteArray(), wide}) {
        Colour::setDisplayProfile(display);
        convertThrough(icc);
    }
    // And as the display's own profile, for sRGB pictures and wide ones.
    Colour::setDisplayProfile(icc);
    const QImage &picture = pictureOfEachFormat().constFirst();
    for (const QByteArray &source : {QByteArray(), wide})
        require(Colour::toDisplay(picture, source).size() == picture.size(), "the colours changed a picture's size");
    Colour::setDisplayProfile(QByteArray());
}

void jpegTwoThreads(const std::uint8_t *data, std::size_t size)
{
    const QString path = scratchDir() + QStringLiteral("/threads.jpg");
    writeFile(path, data, size);
    // The loader reads a JPEG thus only once the size it claims is within the limit (a smaller
    // one here, as for the picture targets): a few bytes claiming four gigapixels are refused
    // before any decoder starts, and would take seconds of decoding nothing here.
    const QSize claimed = QImageReader(path, "jpeg").size();
    if (!claimed.isValid() || qint64(claimed.width()) * claimed.height() > 16'000'000)
        return;
    // The reduction and the turn follow the input, so that all of them are met.
    const int eighths = 1 + int(size % 8);
    const auto how = QImageIOHandler::Transformations(int(size / 8 % 8));
    constexpr qint64 maxBytes = 64LL * 1024 * 1024;
    struct Read {
        QImage image;
        QString refusal;
    };
    const auto read = [&](int threads) {
        QFile file(path);
        require(file.open(QIODevice::ReadOnly), "scratch file cannot be read");
        Read r;
        try {
            r.image = JpegReduce::read(file, eighths, how, maxBytes, {}, threads);
        } catch (const PictureError &e) {
            r.refusal = e.message();
        }
        return r;
    };
    const Read two = read(2);
    const Read one = read(1);
    require(two.refusal == one.refusal, "two threads refuse in other words than one");
    require(two.image == one.image && two.image.colorSpace() == one.image.colorSpace(),
            "two threads read other pixels than one");
}

} // namespace FuzzBodies
