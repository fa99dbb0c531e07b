#include "picture/picturekinds.h"

#include <cstring>

namespace {

const PictureKind kinds[] = {
    {"gif", "gif", "image/gif", "GIF Image", false},
    {"png", "png", "image/png", "Portable Network Graphics", false},
    {"jpg", "jpeg", "image/jpeg", "JPEG Image File", false},
    {"jpeg", "jpeg", "image/jpeg", "JPEG Image File", false},
    {"bmp", "bmp", "image/bmp", "Bitmaps", false},
    {"tif", "tiff", "image/tiff", "TIFF Images", false},
    {"tiff", "tiff", "image/tiff", "TIFF Images", false},
    {"ico", "ico", "image/vnd.microsoft.icon;image/x-icon", "Icons", false},
    {"emf", "emf", "image/x-emf;image/emf", "Enhanced Metafiles", true},
    {"wmf", "wmf", "image/x-wmf;image/wmf", "Metafiles", true},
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
