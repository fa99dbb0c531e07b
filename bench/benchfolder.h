#pragma once
// Shared by the folder benchmarks: a folder of many pictures, made fast.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// count empty picture files in folder: listing never opens them. The names are shuffled, so that
// the ordering has work to do. False when a file cannot be made.
inline bool makeEmptyPictures(const QString &folder, int count)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < count; ++i) {
        const int n = int((i * 7919LL) % count);
        const QByteArray name = base + "/IMG_" + QByteArray::number(n) + (n % 3 ? ".jpg" : ".PNG");
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}
