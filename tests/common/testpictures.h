#pragma once
#include <QByteArray>
#include <QSize>
#include <QtGlobal>

// A colour profile carried in tests/data/icc, by its name without ".icc".
QByteArray carriedProfile(const char *name);

// A CMYK JPEG as print programs write it: 4:4:4, at full quality, so a flat colour comes back
// exactly; with Adobe's marker the inks are stored inverted. The profile icc, where given, goes in
// its APP2 markers; bottom, where given, are the inks of the lower half.
QByteArray cmykJpeg(QSize size, const uchar stored[4], bool adobe, const QByteArray &icc,
                    const uchar *bottom = nullptr);
