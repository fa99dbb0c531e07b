#pragma once
#include "confined/pictureloader.h"

// Draws an EMF or WMF file (kind "EMF" or "WMF") in its helper process (confined/),
// under the limits' time and memory bounds. Raises PictureError with the helper's words.
QImage loadMetafile(const QString &path, const QString &kind, const PictureLoadLimits &limits);
