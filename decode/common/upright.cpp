/*
 * Mirrors and flips first, then turns a quarter clockwise; in the other order mirror and flip
 * would trade places in the result.
 */
#include "decode/common/upright.h"

#include <QTransform>

QImage upright(QImage stored, QImageIOHandler::Transformations how)
{
    if (how & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        stored = stored.mirrored(how & QImageIOHandler::TransformationMirror, how & QImageIOHandler::TransformationFlip);
    if (how & QImageIOHandler::TransformationRotate90)
        stored = stored.transformed(QTransform().rotate(90));
    return stored;
}
