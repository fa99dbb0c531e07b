/*
 * Answers questions about picture kinds from one constant table. The lookups scan it from the top
 * and hand out pointers into it, which stay valid while the program runs; an extension without a
 * row gives nullptr. The dialog filter is built from the same rows.
 */
#include "picture/picturekinds.h"

#include <QFileInfo>

#include <cstring>

namespace {

// An extension matches by its whole text, so jpg and jpeg, like tif and tiff, need a row each
// though they share a decoder.
const PictureKind kinds[] = {
    {"gif", Decoder::gif, "image/gif", "GIF Image", false, true, false},
    {"png", Decoder::png, "image/png", "Portable Network Graphics", false, false, false},
    {"jpg", Decoder::jpeg, "image/jpeg", "JPEG Image File", false, false, true},
    {"jpeg", Decoder::jpeg, "image/jpeg", "JPEG Image File", false, false, true},
    {"bmp", Decoder::bmp, "image/bmp", "Bitmaps", false, false, false},
    {"tif", Decoder::tiff, "image/tiff", "TIFF Images", false, false, false},
    {"tiff", Decoder::tiff, "image/tiff", "TIFF Images", false, false, false},
    {"ico", Decoder::ico, "image/vnd.microsoft.icon;image/x-icon", "Icons", false, false, false},
    {"emf", Decoder::emf, "image/x-emf;image/emf", "Enhanced Metafiles", true, false, false},
    {"wmf", Decoder::wmf, "image/x-wmf;image/wmf", "Metafiles", true, false, false},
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

const PictureKind *pictureKindOfFile(const QString &path)
{
    // The lookup is case-sensitive, hence the lowering: "a.b.PNG" gives "png". A name without a
    // dot gives an empty suffix and so nullptr.
    return pictureKind(QFileInfo(path).suffix().toLower());
}

QString openDialogFilter()
{
    QString filter = QStringLiteral(" Alle (*.*)| *.*");
    // The first row adds "|GIF Image (*.gif)|*.gif".
    for (const PictureKind &k : kinds)
        filter += QStringLiteral("|%1 (*.%2)|*.%2").arg(QLatin1String(k.description), QLatin1String(k.extension));
    return filter;
}
