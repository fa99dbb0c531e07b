#pragma once
#include <QString>
#include <QtGlobal>

// What tells one version of a file from another: a picture decoded earlier is only shown again
// while all of these are unchanged.
struct FileStamp {
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    // Of the file a path names now, symbolic links followed; invalid unless a regular file.
    static FileStamp of(const QString &path);
    bool isFile() const { return size >= 0; }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};
