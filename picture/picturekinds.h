#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <span>

// The decoders' names, as Qt's readers and the helpers know them: the only place that spells
// them. Code for one kind names it through these.
namespace Decoder {
inline constexpr char bmp[] = "bmp";
inline constexpr char gif[] = "gif";
inline constexpr char ico[] = "ico";
inline constexpr char jpeg[] = "jpeg";
inline constexpr char png[] = "png";
inline constexpr char tiff[] = "tiff";
inline constexpr char emf[] = "emf";
inline constexpr char wmf[] = "wmf";
} // namespace Decoder

// The ten kinds of picture the program shows, one row each: the only place that spells them.
// Listing, loading, the open dialog and the checks of the desktop file and the fuzz targets
// all read this table.
struct PictureKind {
    const char *extension;   // lower case, without the dot
    const char *decoder;     // one of Decoder's names: Qt's reader for raster kinds, the helper's for metafiles
    const char *mediaTypes;  // ";"-separated, as a desktop file lists them
    const char *description; // the open dialog's name for it
    bool metafile;           // drawn by a metafile helper rather than read by the raster helper
    bool animates;           // may hold frames that play in place
    // A decode for a smaller view that fails is tried again in full, and the full decode's words
    // are the ones shown: reduced, a JPEG is read by other readers than in full, which may fail
    // where the full decode does not. The other kinds' reduced reads fall back on the full
    // decode themselves.
    bool reducedFailureRetried;
};

// In the order of the open dialog's filters.
std::span<const PictureKind> pictureKinds();

// The kind of a lower-case extension without its dot, or nullptr.
const PictureKind *pictureKind(QStringView extension);
const PictureKind *pictureKind(const char *extension);
// The kind a file's extension chooses, whatever its case, or nullptr.
const PictureKind *pictureKindOfFile(const QString &path);

// The open dialog's filter: " Alle (*.*)| *.*" and then "description (*.ext)|*.ext" per kind.
QString openDialogFilter();
