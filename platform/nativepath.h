#pragma once
#include <QByteArray>
#include <QString>

class QFile;
class QUrl;

// Paths as the file system holds them: bytes, almost always UTF-8, but not always (a name
// copied from an old Latin-1 disk). A byte that is not part of valid UTF-8 is decoded to the
// lone surrogate U+DC80 + byte and encoded back to that byte, so every name survives the trip
// through a QString exactly; valid UTF-8 decodes as usual. Qt's own file classes decode such
// bytes to U+FFFD and so cannot find the file again: every road from a picture or folder path
// to the file system goes through here.
namespace NativePath {

QString decode(QByteArrayView bytes);
// A lone surrogate that is no escaped byte has no bytes; it becomes '?' as in QString::toUtf8.
QByteArray encode(QStringView path);

// A regular file, or a link to one.
bool isFile(const QString &path);
// A folder, or a link to one.
bool isDir(const QString &path);
// Opens the file for reading (close-on-exec); -1 with errno set on failure.
int openDescriptor(const QString &path);
// Opens file (a QFile with no name) for reading on the file at path; false with errno set on
// failure.
bool openForReading(QFile &file, const QString &path);

// The path of a local file URL, its percent-escaped bytes decoded as above ("%F8" stays the byte
// F8, where QUrl::toLocalFile would make it U+FFFD). A host is kept in front as "//host". Empty
// for a URL that is no local file or whose path holds "%00".
QString localFile(const QUrl &url);

// The working folder.
QString currentFolder();

} // namespace NativePath
