// floorview PICTURE: the least a Qt Widgets program does to show a picture, as the floor the
// viewer's launch is measured against (framebench ... -- build/bench/floorview %f). It reads the
// file in the program with Qt's reader at the size it will be shown, fitted into the screen's
// free area (the maximized window) keeping its shape, and shows it in a maximized label.
#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: floorview PICTURE\n", stderr);
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QSize box = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (reader.size().isValid())
        reader.setScaledSize(reader.size().scaled(box, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "floorview: %s\n", qPrintable(reader.errorString()));
        return 1;
    }
    QLabel label;
    label.setAlignment(Qt::AlignCenter);
    // The picture is fitted to the screen, not the window inside its frame: it must not push
    // the window beyond what maximizing gives it.
    label.setMinimumSize(1, 1);
    label.setPixmap(QPixmap::fromImage(image));
    label.showMaximized();
    return QApplication::exec();
}
