#include "fixture.h"

#include "app/mainform.h"
#include "platform/linelist.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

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
    // Input goes through the window system from here on: the window must be there to take it.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("the main window was not exposed");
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

void RecordingDialogs::record(QStringList &kind, const QString &prefix, const QString &text, int icon)
{
    kind.append(text);
    boxes.append(prefix + text);
    QWidget *owner = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<Tmainform *>(w))
            owner = w;
    ownerVisible.append(owner && owner->isVisible());
    if (!realBoxes)
        return;
    QMessageBox box(QMessageBox::Icon(icon), QStringLiteral("Vismora"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Answered from the box's own event loop, with Return as a person would.
    QTimer::singleShot(30, &box, [&box] {
        if (QWindow *handle = box.windowHandle())
            QTest::keyClick(handle, Qt::Key_Return);
        if (box.isVisible())
            box.accept();
    });
    box.exec();
}

void RecordingDialogs::information(const QString &text)
{
    record(informations, QStringLiteral("information: "), text, QMessageBox::Information);
}

void RecordingDialogs::error(const QString &text)
{
    record(errors, QStringLiteral("error: "), text, QMessageBox::Critical);
}

void RecordingDialogs::errorWithClose(const QString &text)
{
    record(closeErrors, QStringLiteral("close: "), text, QMessageBox::Critical);
}

void pressKey(Tmainform &window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(window.windowHandle(), key, modifiers);
}

void typeChar(Tmainform &window, char c)
{
    QTest::keyClick(window.windowHandle(), c);
}

namespace {
QPoint inWindow(QWidget *widget, QPoint pos)
{
    if (pos.isNull())
        pos = widget->rect().center();
    return widget->mapTo(widget->window(), pos);
}
} // namespace

void clickOn(QWidget *widget, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    QTest::mouseClick(widget->window()->windowHandle(), button, modifiers, inWindow(widget, pos));
}

void doubleClickOn(QWidget *widget, QPoint pos)
{
    // Two clicks in quick succession; the window system reports the second press as double.
    QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {}, inWindow(widget, pos));
}

bool dropFiles(QWidget *widget, const QStringList &paths, QPoint pos)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    data.setUrls(urls);
    // File managers offer the names as plain text too, which an edit field would take.
    QStringList text;
    for (const QUrl &url : urls)
        text.append(url.toString());
    data.setText(text.join(QLatin1Char('\n')));
    QWindow *handle = widget->window()->windowHandle();
    const QPoint at = inWindow(widget, pos);
    const QPlatformDragQtResponse over = QWindowSystemInterface::handleDrag(
        handle, &data, at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::LeftButton, {});
    if (!over.isAccepted()) {
        QWindowSystemInterface::handleDrag(handle, nullptr, at, Qt::IgnoreAction, {}, {});
        return false;
    }
    const QPlatformDropQtResponse dropped = QWindowSystemInterface::handleDrop(
        handle, &data, at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::LeftButton, {});
    return dropped.isAccepted();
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
