#pragma once
#include <QImage>
#include <QString>

// Loads a picture file by its extension (.bmp .jpg .jpeg .ico .gif .png .tif .tiff .emf .wmf).
// Returns the picture at its natural size, or raises PictureError with the decoder's own words.
QImage loadPicture(const QString &path);
