#pragma once
#include <QString>

// The caption under which a folder is offered among the recent folders: the last component of
// the path without trailing "/", or "/" for the root. A path whose last component holds a dot
// counts as a file path and stands for its folder. The empty text when no folder exists there.
QString FolderCaption(const QString &path);
