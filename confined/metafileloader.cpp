#include "confined/metafileloader.h"
#include "platform/errors.h"
#include "confined/helperpath.h"
#include "platform/nativepath.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#ifndef VISMORA_METAFILE_EMF_HELPER
#define VISMORA_METAFILE_EMF_HELPER ""
#endif
#ifndef VISMORA_METAFILE_WMF_HELPER
#define VISMORA_METAFILE_WMF_HELPER ""
#endif

namespace {

// The helper's reply: "VMF1", the width and height, then the pixels.
QImage pictureFromReply(QByteArray bytes, const QString &kind)
{
    auto *reply = new QByteArray(std::move(bytes));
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
        throw PictureError(QStringLiteral("Cannot open the file: %1").arg(qt_error_string(errno)));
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

    return pictureFromReply(process.readAllStandardOutput(), kind);
}
