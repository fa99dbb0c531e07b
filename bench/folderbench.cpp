// Opens folders of 10,000 and 100,000 pictures in the real window and prints the median time
// from OpenFolder to the list shown, and of the listing and ordering alone. For a baseline in the
// same run, it also times the first way of listing: a directory iterator and a sort that
// compares every pair of names afresh.
#include "app/mainform.h"
#include "benchfolder.h"
#include "benchsetting.h"
#include "browse/folderrules.h"
#include "browse/picturelist.h"
#include "benchstats.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static QStringList firstWayOfListing(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (FolderRules::isPictureName(QFile::encodeName(it.fileName()).constData()))
            names.append(it.fileName());
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = naturalCompare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

int main(int argc, char *argv[])
{
    BenchSetting setting;
    QApplication app(argc, argv);
    Tmainform window;
    window.show();
    QApplication::processEvents();
    for (int count : {10000, 100000}) {
        const QString dir = setting.home.filePath(QStringLiteral("pics%1").arg(count));
        if (!makeEmptyPictures(dir, count))
            std::fprintf(stderr, "cannot make the pictures in %s\n", qPrintable(dir));
        std::vector<double> listing, opening, firstWay;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            const QStringList reference = firstWayOfListing(dir);
            firstWay.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            const QStringList names = listPictureFiles(dir);
            listing.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            window.OpenFolder(dir);
            window.filListe->viewport()->repaint();
            QApplication::processEvents();
            opening.push_back(t.nsecsElapsed() / 1e6);
            if (names != reference)
                std::fprintf(stderr, "the two ways of listing disagree\n");
            if (names.size() != count || window.Antal != count)
                std::fprintf(stderr, "wrong count: %lld %d\n", qlonglong(names.size()), window.Antal);
        }
        std::printf("%6d pictures: list+order median %.1f ms (first way %.1f ms); OpenFolder to list shown "
                    "median %.1f ms\n",
                    count, median(listing), median(firstWay), median(opening));
    }
    return 0;
}
