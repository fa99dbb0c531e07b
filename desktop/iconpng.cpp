// Renders the program's SVG icon to PNG files of the sizes an icon theme wants.
// Usage: vismora-iconpng ICON.svg OUTDIR SIZE...  (writes OUTDIR/SIZE/vismora.png)
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ICON.svg OUTDIR SIZE...\n", argv[0]);
        return 2;
    }
    const QIcon icon(QString::fromLocal8Bit(argv[1]));
    for (int i = 3; i < argc; ++i) {
        const int size = atoi(argv[i]);
        const QString dir = QString::fromLocal8Bit(argv[2]) + QLatin1Char('/') + QString::number(size);
        const QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.isNull() || !QDir().mkpath(dir) || !pixmap.save(dir + QStringLiteral("/vismora.png"))) {
            std::fprintf(stderr, "could not render %s at %d px (is the Qt SVG plugin installed?)\n", argv[1], size);
            return 1;
        }
    }
    return 0;
}
