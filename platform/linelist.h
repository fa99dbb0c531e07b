#pragma once
#include <QStringList>

// A text file read and written whole as a list of lines.
namespace LineList {

// Decodes file bytes: a UTF-8 or UTF-16 byte-order mark selects that encoding, otherwise
// Windows-1252. Lines end at CR, LF or CR LF; a final line ending adds no empty line. In the
// UTF-8 form a byte that is no UTF-8 becomes the escape that NativePath gives it.
QStringList decode(const QByteArray &bytes);

// Each line followed by CR LF. Windows-1252 when every character fits, otherwise UTF-8 with a
// byte-order mark, so that no character is ever lost; an escaped byte of a path (NativePath) is
// written there as itself.
QByteArray encode(const QStringList &lines);

// Raises FileOpenError when the file cannot be read.
QStringList read(const QString &path);

// Replaces the file atomically; raises FileCreateError when it cannot be written.
void write(const QString &path, const QStringList &lines);

// The line at index, or ListIndexError ("List index out of bounds (%d)").
const QString &at(const QStringList &lines, qsizetype index);

} // namespace LineList
