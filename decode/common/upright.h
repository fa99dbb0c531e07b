#pragma once
#include <QImage>
#include <QImageIOHandler>
#include <QSize>

// A picture as its orientation tag says it is seen, as Qt's readers tell the tag: mirrored or
// flipped, then turned.

// The upright size of a picture stored at that size: its sides swap when it is turned by a
// quarter.
inline QSize uprightSize(QSize stored, QImageIOHandler::Transformations how)
{
    return how & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
}

// The picture turned upright.
QImage upright(QImage stored, QImageIOHandler::Transformations how);
