/*
 * Drives the real main window for tests: it builds one under a temporary home, feeds it keys,
 * clicks, drags and drops at the window-system level, and answers its dialogs. A test first writes
 * settings and pictures, then starts the window, since the environment and settings must be in
 * place before construction. Text steps enter through perform, which picks a key, click, menu or
 * slider helper and then lets the event loop go idle. Pointer helpers share one mapping from
 * widget to window coordinates, because events are sent to the top-level window handle. The
 * remaining helpers work on the system itself: processes, capabilities and raw file names.
 */
#include "fixture.h"

#include "app/mainform.h"
#include "platform/linelist.h"
#include "view/viewbox.h"

#include <QApplication>
#include <QDir>
#include <unistd.h>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <ftw.h>
#include <sys/syscall.h>

WindowFixture::WindowFixture()
{
    // The variable is process-wide and must be set before a window is made, so that settings land
    // under the temporary home. A later fixture in the same process points it at its own home.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
}

WindowFixture::~WindowFixture()
{
    // The window goes first, so nothing of it is still using the home folder while the tree is
    // emptied.
    stop();
    removeTree(home.path());
}

QString WindowFixture::settingsDir() const
{
    // mkpath also succeeds when the folder is already there, so repeated calls are harmless.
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
    create(arguments);
    return show();
}

Tmainform &WindowFixture::create(const QStringList &arguments)
{
    // When called again, the new window is constructed before the assignment destroys the old one,
    // so the two exist together for a moment. References returned earlier then dangle.
    m_window = std::make_unique<Tmainform>(arguments);
    return *m_window;
}

Tmainform &WindowFixture::show()
{
    // create must have run before this, as m_window is dereferenced unchecked. A failed wait marks
    // the test as failed but does not leave this method, so the caller still gets its reference.
    m_window->show();
    // Input goes through the window system from here on: the window must be there to take it.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        setUpFailed("the main window was not exposed");
    // As a person would, who looks at the window once its picture is there.
    if (!QTest::qWaitFor([this] { return !m_window->startPictureComing(); }, 10000))
        setUpFailed("the start picture did not come");
    // One more short turn of the event loop, so that events already queued when the wait ended are
    // handled before the caller acts.
    QTest::qWait(1);
    return *m_window;
}

Tmainform &WindowFixture::startActive(const QStringList &arguments)
{
    Tmainform &window = start(arguments);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        setUpFailed("the main window did not become active");
    // Activation brings focus changes with it; the idle turn lets the updates that follow them run
    // before the test looks.
    letIdle();
    return window;
}

void WindowFixture::stop()
{
    m_window.reset();
}

QString WindowFixture::makeFolder(const QString &name, const QStringList &files, QSize size) const
{
    const QString dir = home.filePath(name);
    QDir().mkpath(dir);
    // Names are joined as they are, so a name with a subfolder in it needs that folder to exist
    // already.
    for (const QString &f : files)
        savePicture(dir + QLatin1Char('/') + f, size);
    return dir;
}

QList<qint64> rasterHelperChildren()
{
    QList<qint64> children;
    const QString parent = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // toLongLong gives 0 for entries that are not process ids, which skips them. A process may
        // also end between the listing and the open, and then the open fails and it is passed
        // over.
        if (!entry.toLongLong() || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QString text = QString::fromLatin1(stat.readAll());
        // The command name may itself hold spaces and brackets, so fields are counted from the
        // last closing bracket. For "12 (x) S 7 ..." the text two characters on is "S 7 ...",
        // giving state S at index 0 and parent 7 at index 1.
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QStringList after = text.mid(close + 2).split(QLatin1Char(' '));
        // State Z is a process that has ended but has not been waited for; it is not counted as
        // running. value() yields an empty string for a missing field, so short text simply does
        // not match.
        if (text.contains(QLatin1String("(vismora-raster)")) && after.value(1) == parent && after.value(0) != "Z")
            children.append(entry.toLongLong());
    }
    return children;
}

FileModesApply::FileModesApply()
{
    // Version 3 of the interface passes 64 capability bits as two 32-bit structures, hence the
    // arrays of two. Pid 0 means the calling thread.
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    m_header.pid = 0;
    if (syscall(SYS_capget, &m_header, m_saved) != 0)
        return;
    __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
    // These three capabilities are numbered below 32, so their bits lie in the first structure.
    // The permitted set is left alone, which is what lets the destructor raise the effective bits
    // again.
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    reduced[0].effective &= ~mask;
    m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
}

FileModesApply::~FileModesApply()
{
    // Restores only after a successful change; if reading or setting the capabilities failed,
    // there is nothing to put back.
    if (m_changed)
        syscall(SYS_capset, &m_header, m_saved);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too, and qFatal ends the program so that no test runs on
    // half a file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void savePicture(const QString &path, QSize size, QColor colour)
{
    // Lower-casing makes "A.JPG" and "a.jpg" alike. The format is passed explicitly, so "jpeg" and
    // "jpg" both save as JPEG.
    const QString ext = QFileInfo(path).suffix().toLower();
    const char *format = ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") ? "JPEG"
                         : ext == QLatin1String("bmp")                               ? "BMP"
                                                                                      : "PNG";
    if (ext == QLatin1String("png") || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")
        || ext == QLatin1String("bmp")) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        // On failure QVERIFY records it and returns from this function alone; the calling test
        // carries on.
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
    // The text is recorded twice: in the list for its kind, and with its prefix in boxes, which
    // keeps the order across kinds. This happens before any real box opens, so the entry is there
    // while the box is still up.
    kind.append(text);
    boxes.append(prefix + text);
    QWidget *owner = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<Tmainform *>(w))
            owner = w;
    // One entry is added per message box, false when no main window exists. File dialogs add to
    // boxes but not here, so the two lists do not share indexes once a file has been asked for.
    ownerVisible.append(owner && owner->isVisible());
    if (!realBoxes)
        return;
    QMessageBox box(QMessageBox::Icon(icon), QStringLiteral("Vismora"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Answered from the box's own event loop, with Return as a person would.
    QTimer::singleShot(30, &box, [&box] {
        // The timer must be set before exec, which blocks until the box closes. With the box as
        // its context, the call is dropped if the box is gone. accept is the fallback for a Return
        // that did not close it, without which exec would never come back.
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
    // A null point is (0, 0), so the widget's top left corner cannot be asked for: it means the
    // centre. For a 40 by 30 widget that is (19, 14), which is then shifted by the widget's place
    // in its window.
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

namespace {
// At the showing, while the window is still unmapped: the platform window takes the new
// geometry and reports it at once, ahead of the first exposure, as an X server reports the
// window manager's configuration before the window is mapped.
class WindowManagerStandIn : public QObject {
public:
    explicit WindowManagerStandIn(QRect outer) : m_outer(outer) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<Tmainform *>(watched);
        QWindow *handle = window ? window->windowHandle() : nullptr;
        // The widget gets its Show event after its platform window is created, which the checks
        // here rely on. m_done limits this to the first such showing, and is set before the
        // geometry calls so that events they cause cannot enter again.
        if (handle && handle->handle() && event->type() == QEvent::Show && !m_done) {
            m_done = true;
            // The given rectangle includes the frame, while the platform window is set by its
            // inner area. An 800 by 600 outer size with margins of 1 left, right and below and 20
            // above leaves 798 by 579.
            const QRect inner = m_outer.marginsRemoved(handle->handle()->frameMargins());
            handle->handle()->setGeometry(inner);
            // Synchronous delivery means the window has handled the new geometry before this
            // returns, and so before the show goes on.
            QWindowSystemInterface::handleGeometryChange<QWindowSystemInterface::SynchronousDelivery>(handle, inner);
        }
        // The event is watched but never swallowed, so the window still receives its Show.
        return false;
    }

private:
    QRect m_outer;
    bool m_done = false;
};
} // namespace

std::unique_ptr<QObject> windowManagerGives(QRect outer)
{
    auto standIn = std::make_unique<WindowManagerStandIn>(outer);
    // Destroying a QObject removes it as an event filter, so the caller has to hold the returned
    // pointer until the window is shown.
    qApp->installEventFilter(standIn.get());
    return standIn;
}

bool dropFiles(QWidget *widget, const QStringList &paths, QPoint pos)
{
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    return dropUrls(widget, urls, pos);
}

bool dropUrls(QWidget *widget, const QList<QUrl> &urls, QPoint pos)
{
    QMimeData data;
    data.setUrls(urls);
    // File managers offer the names as plain text too, which an edit field would take.
    QStringList text;
    for (const QUrl &url : urls)
        text.append(url.toString());
    data.setText(text.join(QLatin1Char('\n')));
    QWindow *handle = widget->window()->windowHandle();
    const QPoint at = inWindow(widget, pos);
    // A drop is preceded by a drag over the same point, as the target decides there whether to
    // accept. If it refuses, the null data below tells the window that the drag has left, and no
    // drop is sent.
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
        // Byte 0xE6 becomes U+DCE6, a lone low surrogate that no valid text contains, so it cannot
        // be confused with a real character. ASCII bytes stay as they are.
        out.append(b < 0x80 ? QChar(b) : QChar(char16_t(0xDC00 + b)));
    }
    return out;
}

QString renameToBytes(const QString &path, const QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash);
    // The path needs a slash in it. The folder goes through Qt's encoding, but the new name is
    // appended as raw bytes and handed to the C library, so it is never decoded.
    const QByteArray target = QFile::encodeName(folder) + '/' + name;
    if (std::rename(QFile::encodeName(path).constData(), target.constData()) != 0)
        qFatal("cannot rename %s", qPrintable(path));
    return folder + QLatin1Char('/') + heldName(name);
}

void removeTree(const QString &path)
{
    // The folder itself is left to its owner; what cannot go stays, and its owner says so.
    const auto removeOne = [](const char *name, const struct stat *, int, struct FTW *at) {
        // Level 0 is the starting folder, which is kept. Returning 0 carries the walk on even when
        // something could not be removed.
        if (at->level > 0)
            std::remove(name);
        return 0;
    };
    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
    // FTW_PHYS does not follow symbolic links, so a link is removed and its target outside the
    // tree is untouched.
    nftw(QFile::encodeName(path).constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

void letIdle()
{
    // A loop of its own waits for events, and only a waiting loop announces that it is idle.
    QEventLoop loop;
    // The delay leaves the loop with nothing to do for a few milliseconds, so it really blocks;
    // the timer then ends it.
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

bool chooseFromMenu(Tmainform &window, const QString &text)
{
    // Anywhere in the view: on the picture or beside it, both open the same menu.
    QWidget *view = window.Box->viewport();
    clickOn(view, view->rect().center(), Qt::RightButton);
    QMenu *menu = window.PopupMenu;
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000)) {
        qWarning("the popup menu did not open");
        return false;
    }
    QAction *item = nullptr;
    // If several items have the same text, the last one is taken.
    for (QAction *a : menu->actions())
        if (a->text() == text)
            item = a;
    // The menu is a window of its own, so the item's rectangle is already in the coordinates of
    // the handle clicked.
    if (item)
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(item).center());
    else
        qWarning("the popup menu has no item %s", qPrintable(text));
    if (menu->isVisible())
        QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
    // True says that the item was there and the menu has closed. A disabled item closed with
    // Escape also gives true, so a test has to check the command's effect itself.
    return item && QTest::qWaitFor([menu] { return !menu->isVisible(); }, 2000);
}

bool dragSlider(QSlider *slider, int position)
{
    // The handle's place as the style draws it; a drag moves the position by the pixels moved.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    QStyle *style = slider->style();
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const bool horizontal = slider->orientation() == Qt::Horizontal;
    // The handle's leading edge can travel the groove's length less its own. With a groove of 100,
    // a handle of 10 and a range of 0 to 10, the span is 90 and position 3 lies at 27.
    const int span = horizontal ? groove.width() - handle.width() : groove.height() - handle.height();
    auto place = [&](int value) {
        return QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value, span, option.upsideDown);
    };
    // Both places go through the style's own rounding, and their difference is the distance to
    // drag. Going from 3 to 5 in that example moves 18 pixels.
    const int moved = place(position) - place(slider->sliderPosition());
    const QPoint by = horizontal ? QPoint(moved, 0) : QPoint(0, moved);
    QWindow *handleWindow = slider->window()->windowHandle();
    const QPoint from = slider->mapTo(slider->window(), handle.center());
    QTest::mousePress(handleWindow, Qt::LeftButton, {}, from);
    QTest::mouseMove(handleWindow, from + by / 2);
    QTest::mouseMove(handleWindow, from + by);
    QTest::mouseRelease(handleWindow, Qt::LeftButton, {}, from + by);
    // With more positions than pixels some values cannot be reached by dragging, and the result is
    // then false.
    return slider->value() == position;
}

namespace {
bool performStep(Tmainform &window, const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    auto control = [&](const QString &name) {
        auto *widget = window.findChild<QWidget *>(name);
        if (!widget || !widget->isVisible())
            qWarning("no control %s is shown", qPrintable(name));
        return widget && widget->isVisible() ? widget : nullptr;
    };
    // Tested first, so that "+" or a letter is typed as a character and not parsed as a key
    // sequence.
    if (step.size() == 1) {
        typeChar(window, step.at(0).toLatin1());
        return true;
    }
    if (words.size() == 2 && words[0] == QLatin1String("click")) {
        QWidget *widget = control(words[1]);
        if (widget)
            clickOn(widget);
        return widget;
    }
    if (words.size() == 2 && words[0] == QLatin1String("double-click")) {
        QWidget *widget = control(words[1]);
        if (widget)
            doubleClickOn(widget);
        return widget;
    }
    // The item's text starts after the five characters of "menu " and is taken from the whole
    // step, because it may contain spaces.
    if (words[0] == QLatin1String("menu"))
        return chooseFromMenu(window, step.mid(5));
    if (words.size() == 3 && words[0] == QLatin1String("drag")) {
        // A missing control and one that is not a slider both give null here, and the step fails
        // without a drag.
        auto *slider = qobject_cast<QSlider *>(control(words[1]));
        return slider && dragSlider(slider, words[2].toInt());
    }
    const QKeySequence keys = QKeySequence::fromString(step, QKeySequence::PortableText);
    // Just one key combination is accepted; text that names no key falls through to the warning.
    if (keys.count() == 1 && keys[0].key() != Qt::Key_unknown) {
        pressKey(window, keys[0].key(), keys[0].keyboardModifiers());
        return true;
    }
    qWarning("no such step: %s", qPrintable(step));
    return false;
}
} // namespace

bool perform(Tmainform &window, const QString &step)
{
    const bool done = performStep(window, step);
    // Runs after a failed step as well, so the next step starts from an idle loop either way.
    letIdle();
    return done;
}

