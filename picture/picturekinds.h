#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <span>

// The ten kinds of picture the program shows, one row each: the only place that spells them.
// Listing, loading, the open dialog and the checks of the desktop file and the fuzz targets
// all read this table.
struct PictureKind {
    const char *extension;   // lower case, without the dot
    const char *decoder;     // Qt's reader for raster kinds; "emf" or "wmf" for the helpers
    const char *mediaTypes;  // ";"-separated, as a desktop file lists them
    const char *description; // the open dialog's name for it
    bool metafile;           // drawn by a metafile helper rather than read by the raster helper
};

// In the order of the open dialog's filters.
std::span<const PictureKind> pictureKinds();

// The kind of a lower-case extension without its dot, or nullptr.
const PictureKind *pictureKind(QStringView extension);
const PictureKind *pictureKind(const char *extension);

// The open dialog's filter: " Alle (*.*)| *.*" and then "description (*.ext)|*.ext" per kind.
QString openDialogFilter();
