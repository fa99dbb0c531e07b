#include "picture/picturekinds.h"

#include <cstring>

namespace {

const PictureKind kinds[] = {
    // The decoders with the worst record of flaws run confined. JPEG and PNG, the kinds nearly
    // every folder holds, stay in the program, where the first picture waits for no helper to start.
    {"gif", "gif", "image/gif", "GIF Image", false, true},
    {"png", "png", "image/png", "Portable Network Graphics", false, false},
    {"jpg", "jpeg", "image/jpeg", "JPEG Image File", false, false},
    {"jpeg", "jpeg", "image/jpeg", "JPEG Image File", false, false},
    {"bmp", "bmp", "image/bmp", "Bitmaps", false, true},
    {"tif", "tiff", "image/tiff", "TIFF Images", false, true},
    {"tiff", "tiff", "image/tiff", "TIFF Images", false, true},
    {"ico", "ico", "image/vnd.microsoft.icon;image/x-icon", "Icons", false, true},
    {"emf", "emf", "image/x-emf;image/emf", "Enhanced Metafiles", true, true},
    {"wmf", "wmf", "image/x-wmf;image/wmf", "Metafiles", true, true},
};

} // namespace

std::span<const PictureKind> pictureKinds()
{
    return kinds;
}

const PictureKind *pictureKind(QStringView extension)
{
    for (const PictureKind &k : kinds)
        if (extension == QLatin1String(k.extension))
            return &k;
    return nullptr;
}

const PictureKind *pictureKind(const char *extension)
{
    for (const PictureKind &k : kinds)
        if (std::strcmp(extension, k.extension) == 0)
            return &k;
    return nullptr;
}

QString openDialogFilter()
{
    QString filter = QStringLiteral(" Alle (*.*)| *.*");
    for (const PictureKind &k : kinds)
        filter += QStringLiteral("|%1 (*.%2)|*.%2").arg(QLatin1String(k.description), QLatin1String(k.extension));
    return filter;
}
