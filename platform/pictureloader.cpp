#include "platform/pictureloader.h"
#include "platform/colour.h"
#include "platform/picturekinds.h"
#include "platform/errors.h"
#include "platform/fallbackreaders.h"
#include "platform/nativepath.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What decoders say while one picture is read, heard on the reading thread only: Qt's image
// plugins speak through the message log (errorString() only says something generic), libpng and
// libtiff print to standard error. Both are listened to once for the whole process and handed to
// whichever capture the printing thread has open, so decodes on several threads never wait for
// one another and never hear each other's words.
class DecoderMessages;
class StderrCapture;
thread_local DecoderMessages *t_messages = nullptr;
thread_local StderrCapture *t_printed = nullptr;
std::atomic<QtMessageHandler> s_previousHandler{nullptr};
FILE *s_realStderr = nullptr;
std::function<void(const QString &)> s_decodeHook;
std::mutex s_decodeHookMutex;

void forwardMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (QtMessageHandler previous = s_previousHandler.load())
        previous(type, context, text);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);
ssize_t onPrinted(void *, const char *bytes, size_t size);

void listenToDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        s_previousHandler.store(qInstallMessageHandler(&onMessage));
        // Standard error itself becomes a stream of ours that passes everything on, except what
        // a thread prints while it captures. Unbuffered, so each print reaches it on the
        // printing thread.
        const cookie_io_functions_t io{nullptr, &onPrinted, nullptr, nullptr};
        if (FILE *listened = fopencookie(nullptr, "w", io)) {
            setvbuf(listened, nullptr, _IONBF, 0);
            std::fflush(stderr);
            s_realStderr = stderr;
            stderr = listened;
        }
    });
}

// The warnings Qt logs on this thread while one picture is read.
class DecoderMessages {
public:
    DecoderMessages() : m_outer(t_messages)
    {
        listenToDecoders();
        t_messages = this;
    }
    ~DecoderMessages() { t_messages = m_outer; }
    DecoderMessages(const DecoderMessages &) = delete;
    DecoderMessages &operator=(const DecoderMessages &) = delete;

    // The decoder's last word is the one that ended the read; earlier ones are mostly
    // complaints it got past.
    QString reason() const { return m_messages.isEmpty() ? QString() : m_messages.constLast().text; }

    // A picture that loaded despite complaints still belongs in the log.
    void passOn() const
    {
        for (const Message &m : m_messages) {
            const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
            forwardMessage(m.type, context, m.text);
        }
    }

    void add(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        m_messages.append({type, QByteArray(context.category), text.trimmed()});
    }

private:
    struct Message {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    QList<Message> m_messages;
    DecoderMessages *m_outer;
};

// What this thread prints to standard error while one picture is read.
class StderrCapture {
public:
    StderrCapture() : m_outer(t_printed)
    {
        listenToDecoders();
        t_printed = this;
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Stops listening and returns what was printed meanwhile.
    QByteArray finish()
    {
        if (m_open) {
            t_printed = m_outer;
            m_open = false;
        }
        return m_text;
    }

    void add(const char *bytes, size_t size)
    {
        // A chatty decoder is not kept word for word.
        if (m_text.size() < 1'000'000)
            m_text.append(bytes, qsizetype(std::min<size_t>(size, 1'000'000)));
    }

private:
    QByteArray m_text;
    StderrCapture *m_outer;
    bool m_open = true;
};

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    DecoderMessages *messages = t_messages;
    if (messages && (type == QtWarningMsg || type == QtCriticalMsg))
        messages->add(type, context, text);
    else
        forwardMessage(type, context, text);
}

ssize_t onPrinted(void *, const char *bytes, size_t size)
{
    if (StderrCapture *printed = t_printed) {
        printed->add(bytes, size);
        return ssize_t(size);
    }
    return ssize_t(std::fwrite(bytes, 1, size, s_realStderr));
}

// A test may stand in for a decoder that never ends or that runs out of memory.
void runDecodeHook(const QString &path)
{
    std::function<void(const QString &)> hook;
    {
        const std::lock_guard lock(s_decodeHookMutex);
        hook = s_decodeHook;
    }
    if (hook)
        hook(path);
}

// The decoder's last complaint that is not a mere warning is what ended the read. Qt opens
// TIFF files under the placeholder name "foo", which libtiff puts in front of its messages.
QString decoderReason(const QByteArray &text)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    QByteArray chosen = lines.constLast();
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->contains("Warning, ") && !line->contains("warning: ")) {
            chosen = *line;
            break;
        }
    }
    QString reason = QString::fromLocal8Bit(chosen).trimmed();
    if (reason.startsWith(QLatin1String("foo: ")))
        reason.remove(0, 5);
    return reason;
}

QString cannotOpen()
{
    return QStringLiteral("Cannot open the file: %1").arg(qt_error_string(errno));
}

QString tooLarge(QSize size, const PictureLoadLimits &limits)
{
    return QStringLiteral("The picture is too large: %1 x %2 pixels (the limit is %3 megapixels)")
        .arg(size.width())
        .arg(size.height())
        .arg(limits.maxPixels / 1'000'000);
}

// Of an icon's entries the largest is shown; between entries of one size the deepest colours.
void jumpToLargestIcon(QImageReader &reader)
{
    const int count = reader.imageCount();
    if (count <= 1)
        return;
    int best = -1;
    qint64 bestArea = -1;
    int bestDepth = -1;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            continue;
        const QSize size = reader.size();
        if (!size.isValid())
            continue;
        const qint64 area = qint64(size.width()) * size.height();
        const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        if (area > bestArea || (area == bestArea && depth > bestDepth)) {
            best = i;
            bestArea = area;
            bestDepth = depth;
        }
    }
    reader.jumpToImage(best >= 0 ? best : 0);
}

// The raster decoder a file's extension chooses, or nothing when it is not a raster kind.
QByteArray rasterFormat(const QString &extension)
{
    const PictureKind *kind = pictureKind(extension);
    return kind && !kind->metafile ? QByteArray(kind->decoder) : QByteArray();
}

QString extensionOf(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// Of libjpeg's own reductions the largest that still leaves at least the shown size.
int jpegReduction(QSize natural, QSize shown)
{
    if (!natural.isValid() || !shown.isValid())
        return 1;
    for (int k : {8, 4, 2}) {
        if (natural.width() / k >= shown.width() && natural.height() / k >= shown.height())
            return k;
    }
    return 1;
}

// Sets the reader up for the view and gives the upright natural size of the picture. The
// decoder picks its reduction from the ratio of the stored size to the asked size, so the
// stored size divided by the reduction is asked for.
QSize reduceForView(QImageReader &reader, QSize claimed, const ShownSize &shown)
{
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? claimed.transposed() : claimed;
    if (!shown || !claimed.isValid())
        return natural;
    const int k = jpegReduction(natural, shown(natural));
    if (k > 1)
        reader.setScaledSize(QSize(claimed.width() / k, claimed.height() / k));
    return natural;
}

void setUpReader(QImageReader &reader, const PictureLoadLimits &limits)
{
    // The extension decides: a PNG named .jpg is refused by the JPEG decoder, not rescued.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(limits.allocationLimitMB);
}

// Our own readers, for kinds of valid files that Qt's readers refuse; a null picture when they
// cannot read the file either.
QImage readRefused(QFile &file, const QByteArray &format, const PictureLoadLimits &limits)
{
    FallbackRead read;
    if (format == "bmp")
        read = readMaskedBmp(file, limits.maxPixels);
    else if (format == "tiff")
        read = readTiffWithLibtiff(file, limits.maxPixels, qint64(limits.allocationLimitMB) * 1024 * 1024);
    if (read.tooLarge.isValid())
        throw PictureError(tooLarge(read.tooLarge, limits));
    return read.image;
}

QImage loadRaster(const QString &path, const QByteArray &format, const PictureLoadLimits &limits,
                  const ShownSize &shown = {}, QSize *natural = nullptr)
{
    // Opened by its bytes: a reader given the path would lose a name that is no UTF-8.
    QFile file;
    if (!NativePath::openForReading(file, path))
        throw PictureError(cannotOpen());
    QImageReader reader(&file, format);
    setUpReader(reader, limits);

    DecoderMessages messages;
    StderrCapture printed;
    runDecodeHook(path);
    if (format == "ico")
        jumpToLargestIcon(reader);
    // Refused by the size the file claims, before anything is allocated for it.
    const QSize claimed = reader.size();
    if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > limits.maxPixels)
        throw PictureError(tooLarge(claimed, limits));
    if (natural)
        *natural = reduceForView(reader, claimed, shown);

    QImage image = reader.read();
    const QByteArray printedText = printed.finish();
    if (image.isNull())
        image = readRefused(file, format, limits);
    if (image.isNull()) {
        QString reason = decoderReason(printedText);
        if (reason.isEmpty())
            reason = messages.reason();
        throw PictureError(reason.isEmpty() ? reader.errorString() : reason);
    }
    if (qint64(image.width()) * image.height() > limits.maxPixels)
        throw PictureError(tooLarge(image.size(), limits));
    if (natural && !reader.scaledSize().isValid())
        *natural = image.size();
    messages.passOn();
    if (!printedText.isEmpty())
        std::fwrite(printedText.constData(), 1, size_t(printedText.size()), stderr);
    return image;
}

#ifndef VISMORA_HELPER_FROM_PROGRAM
#define VISMORA_HELPER_FROM_PROGRAM "../libexec/vismora"
#endif

// Installed, the helpers sit in a private folder relative to the program; in the build tree they
// sit beside it; tests run elsewhere and find them where the build put them.
QString helperPath(const QString &name, const char *builtPath)
{
    if (QCoreApplication::instance()) {
        const QString programDir = QCoreApplication::applicationDirPath();
        for (const QString &dir : {programDir + QLatin1Char('/') + QLatin1String(VISMORA_HELPER_FROM_PROGRAM),
                                   programDir}) {
            const QFileInfo candidate(dir + QLatin1Char('/') + name);
            if (candidate.isFile() && candidate.isExecutable())
                return candidate.filePath();
        }
    }
    const QFileInfo built(QString::fromLocal8Bit(builtPath));
    if (builtPath[0] && built.isFile() && built.isExecutable())
        return built.filePath();
    return {};
}

#ifndef VISMORA_METAFILE_EMF_HELPER
#define VISMORA_METAFILE_EMF_HELPER ""
#endif
#ifndef VISMORA_METAFILE_WMF_HELPER
#define VISMORA_METAFILE_WMF_HELPER ""
#endif

QImage loadMetafile(const QString &path, const QString &kind, const PictureLoadLimits &limits)
{
    const bool emf = kind == QLatin1String("EMF");
    const QString name = emf ? QStringLiteral("vismora-metafile-emf") : QStringLiteral("vismora-metafile-wmf");
    const QString helper = helperPath(name, emf ? VISMORA_METAFILE_EMF_HELPER : VISMORA_METAFILE_WMF_HELPER);
    if (helper.isEmpty())
        throw PictureError(QStringLiteral("The %1 decoder (%2) is missing from the installation").arg(kind, name));

    // The helper reads the file from its standard input ("-"): an argument could not carry a
    // name that is no UTF-8.
    const int file = NativePath::openDescriptor(path);
    if (file < 0)
        throw PictureError(cannotOpen());
    const auto closeFile = qScopeGuard([file] { ::close(file); });
    QProcess process;
    process.setProgram(helper);
    process.setArguments({QStringLiteral("-")});
    process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every malloc arena reserves address space of its own, which the limit below counts.
    environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    process.setProcessEnvironment(environment);
    const rlim_t memory = rlim_t(limits.metafileMemoryBytes);
    process.setChildProcessModifier([memory, file] {
        // Runs after QProcess has set up the standard channels, so this replaces the null device.
        ::dup2(file, STDIN_FILENO);
        const rlimit addressSpace{memory, memory};
        setrlimit(RLIMIT_AS, &addressSpace);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
    });
    process.start();
    if (!process.waitForStarted())
        throw PictureError(QStringLiteral("The %1 decoder could not be started: %2").arg(kind, process.errorString()));
    if (!process.waitForFinished(limits.metafileTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        throw PictureError(QStringLiteral("The %1 file took longer than %2 seconds to draw and was given up")
                               .arg(kind)
                               .arg(limits.metafileTimeoutMs / 1000.0));
    }
    if (process.exitStatus() == QProcess::CrashExit)
        throw PictureError(QStringLiteral("The %1 decoder failed on this file").arg(kind));
    if (process.exitCode() != 0) {
        const QString reason = QString::fromUtf8(process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
        throw PictureError(reason.isEmpty() ? QStringLiteral("The %1 file could not be drawn").arg(kind) : reason);
    }

    auto *reply = new QByteArray(process.readAllStandardOutput());
    quint32 width = 0, height = 0;
    if (reply->size() >= 12 && reply->startsWith("VMF1")) {
        std::memcpy(&width, reply->constData() + 4, 4);
        std::memcpy(&height, reply->constData() + 8, 4);
    }
    if (width == 0 || height == 0 || width > 100'000 || height > 100'000
        || reply->size() != 12 + qsizetype(width) * qsizetype(height) * 4) {
        delete reply;
        throw PictureError(QStringLiteral("The %1 decoder gave an unreadable answer").arg(kind));
    }
    // The picture lives in the reply buffer itself, so a large canvas is not copied again.
    return QImage(reinterpret_cast<uchar *>(reply->data() + 12), int(width), int(height), int(width) * 4,
                  QImage::Format_ARGB32_Premultiplied,
                  [](void *buffer) { delete static_cast<QByteArray *>(buffer); }, reply);
}


} // namespace

bool LoadedPicture::sufficesFor(const ShownSize &shown) const
{
    if (image.isNull())
        return false;
    if (!reduced())
        return true;
    const QSize want = shown ? shown(natural) : QSize();
    return want.isValid() && image.width() >= want.width() && image.height() >= want.height();
}

LoadedPicture loadPictureForView(const QString &path, const ShownSize &shown, const PictureLoadLimits &limits)
{
    if (shown && rasterFormat(extensionOf(path)) == "jpeg") {
        LoadedPicture picture;
        try {
            picture.image = loadRaster(path, "jpeg", limits, shown, &picture.natural);
            picture.image = Colour::inDisplayColours(std::move(picture.image), path, "jpeg");
            return picture;
        } catch (const PictureError &) {
            // Reported below in the words of a full decode, exactly as before.
        }
    }
    LoadedPicture picture;
    picture.image = loadPicture(path, limits);
    picture.natural = picture.image.size();
    picture.image = Colour::inDisplayColours(std::move(picture.image), path, rasterFormat(extensionOf(path)));
    return picture;
}

void prepareBackgroundDecoding()
{
    listenToDecoders();
}

void setDecodeHookForTesting(std::function<void(const QString &path)> hook)
{
    const std::lock_guard lock(s_decodeHookMutex);
    s_decodeHook = std::move(hook);
}

LoadedPicture decodeInBackground(const QString &path, const ShownSize &shown, qint64 maxBytes,
                                 const PictureLoadLimits &limits)
{
    const QByteArray format = rasterFormat(extensionOf(path));
    if (format.isEmpty())
        return {};

    // Nothing is said of a failure here: the file is decoded again for the screen, which
    // reports it in the decoder's words. What libpng and libtiff print is passed on when the
    // picture loads; Qt's warnings are dropped, so that decoding ahead keeps the log quiet.
    DecoderMessages messages;
    StderrCapture printed;

    QFile file;
    if (!NativePath::openForReading(file, path))
        return {};
    runDecodeHook(path);
    QImageReader reader(&file, format);
    setUpReader(reader, limits);
    if (format == "ico")
        jumpToLargestIcon(reader);
    const QSize claimed = reader.size();
    if (!claimed.isValid() || qint64(claimed.width()) * claimed.height() > limits.maxPixels)
        return {};
    LoadedPicture picture;
    picture.natural = reduceForView(reader, claimed, format == "jpeg" ? shown : ShownSize());
    const QSize decoded = reader.scaledSize().isValid() ? reader.scaledSize() : claimed;
    if (qint64(decoded.width()) * decoded.height() * 4 > maxBytes)
        return {};
    picture.image = reader.read();
    if (picture.image.isNull() || qint64(picture.image.width()) * picture.image.height() > limits.maxPixels)
        return {};
    const QByteArray text = printed.finish();
    if (!text.isEmpty())
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    if (!reader.scaledSize().isValid())
        picture.natural = picture.image.size();
    picture.image = Colour::inDisplayColours(std::move(picture.image), path, format);
    return picture;
}

QByteArray pictureDecoder(const QString &path)
{
    return rasterFormat(extensionOf(path));
}

QImage loadPicture(const QString &path)
{
    return loadPicture(path, PictureLoadLimits());
}

QImage loadPicture(const QString &path, const PictureLoadLimits &limits)
{
    const QString extension = extensionOf(path);
    const QByteArray format = rasterFormat(extension);
    if (!format.isEmpty())
        return loadRaster(path, format, limits);
    if (const PictureKind *kind = pictureKind(extension); kind && kind->metafile)
        return loadMetafile(path, QString::fromLatin1(kind->decoder).toUpper(), limits);
    throw PictureError(QStringLiteral("Not a picture type that can be shown: .%1").arg(extension));
}
