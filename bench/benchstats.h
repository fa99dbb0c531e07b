#pragma once
#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

// The middle of the figures (the upper middle of an even count); 0 when there are none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The kernel's high-water mark of a process's resident memory in KB, -1 when it cannot be read.
// getrusage's figure would carry over what a parent had when it started the child.
inline long peakKB(const QString &pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
