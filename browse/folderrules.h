#pragma once
#include <QString>

// Path rules of the folder roads (command line, drop, open dialog), on Linux paths.
namespace FolderRules {

// From the last "." of the name to the end, provided no "/" stands after it; else empty.
QString extension(const QString &path);
// A file name as the folder holds it, in bytes: whether its extension is a picture kind's. The
// extensions are ASCII, so the bytes are tested before the name is decoded.
bool isPictureName(const char *name);
// Everything up to and including the last "/", or empty without one.
QString folderWithSeparator(const QString &path);
// The folder of a chosen file without its trailing "/", except the root.
QString folderWithoutSeparator(const QString &path);
// The folder a command-line argument stands for (made absolute against workingDir).
QString commandLineFolder(const QString &argument, const QString &workingDir);
// A dropped path as it is read: at most 254 UTF-16 units.
QString cutDroppedPath(const QString &path);

} // namespace FolderRules
