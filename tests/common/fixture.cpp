#include "fixture.h"

#include "app/mainform.h"
#include "platform/linelist.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>
#include <ftw.h>

WindowFixture::WindowFixture()
{
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
}

WindowFixture::~WindowFixture()
{
    stop();
    removeTree(home.path());
}

QString WindowFixture::settingsDir() const
{
    const QString dir = home.filePath(QStringLiteral("config/Vismora/Indstillinger"));
    QDir().mkpath(dir);
    return dir;
}

void WindowFixture::writeSettings(const QStringList &lines) const
{
    LineList::write(settingsDir() + QStringLiteral("/egenskaber.txt"), lines);
}

Tmainform &WindowFixture::start(const QStringList &arguments)
{
    m_window = std::make_unique<Tmainform>(arguments);
    m_window->show();
    QTest::qWait(1);
    return *m_window;
}

void WindowFixture::stop()
{
    m_window.reset();
}

QString WindowFixture::makeFolder(const QString &name, const QStringList &files, QSize size) const
{
    const QString dir = home.filePath(name);
    QDir().mkpath(dir);
    for (const QString &f : files)
        savePicture(dir + QLatin1Char('/') + f, size);
    return dir;
}

void savePicture(const QString &path, QSize size, QColor colour)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    const char *format = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") ? "JPEG"
                         : ext == QLatin1String("bmp")                               ? "BMP"
                         : ext == QLatin1String("gif")                               ? "PNG"
                                                                                      : "PNG";
    if (ext == QLatin1String("png") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")
        || ext == QLatin1String("bmp")) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QVERIFY(image.save(path, format));
    } else {
        // Other kinds only need to exist for listing.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
}

static QWidget *keyTarget(Tmainform &window)
{
    QWidget *t = QApplication::focusWidget();
    return t && t->window() == &window ? t : &window;
}

void pressKey(Tmainform &window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(keyTarget(window), key, modifiers);
}

void typeChar(Tmainform &window, char c)
{
    QTest::keyClick(keyTarget(window), c);
}

QString heldName(QByteArrayView bytes)
{
    QString out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(b < 0x80 ? QChar(b) : QChar(char16_t(0xDC00 + b)));
    }
    return out;
}

QString renameToBytes(const QString &path, const QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash);
    const QByteArray target = QFile::encodeName(folder) + '/' + name;
    if (std::rename(QFile::encodeName(path).constData(), target.constData()) != 0)
        qFatal("cannot rename %s", qPrintable(path));
    return folder + QLatin1Char('/') + heldName(name);
}

void removeTree(const QString &path)
{
    // The folder itself is left to its owner; what cannot go stays, and its owner says so.
    const auto removeOne = [](const char *name, const struct stat *, int, struct FTW *at) {
        if (at->level > 0)
            std::remove(name);
        return 0;
    };
    nftw(QFile::encodeName(path).constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}
