#pragma once
// Shared by the window benchmarks: no display needed unless one is given, and the user's own
// settings are never read or written.
#include <QTemporaryDir>
#include <QtGlobal>

struct BenchSetting {
    QTemporaryDir home;
    BenchSetting()
    {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    }
};
