#include "platform/pictureloader.h"
#include "platform/errors.h"

#include <QFileInfo>
#include <QImageReader>

QImage loadPicture(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    QImageReader reader(path, ext == QLatin1String("jpg") ? QByteArray("jpeg")
                                                         : ext == QLatin1String("tif") ? QByteArray("tiff")
                                                                                       : ext.toLatin1());
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        throw PictureError(reader.errorString());
    return image;
}
