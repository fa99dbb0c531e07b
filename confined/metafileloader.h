#pragma once
#include <QStringList>
#include "picture/loadedpicture.h"

#include <QImage>
#include <QString>

struct PictureKind;

// Draws an EMF or WMF file (a metafile kind of picture/picturekinds.h) in its helper process
// (confined/), under the limits' time and memory bounds. Raises PictureError with the helper's
// words.
QImage loadMetafile(const QString &path, const PictureKind &kind, const PictureLoadLimits &limits);

// For tests: the program started in place of either metafile helper, the arguments given before
// the helper's own; an empty program restores the real helpers.
void setMetafileProgramForTesting(const QString &program, const QStringList &arguments = {});
