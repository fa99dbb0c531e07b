#pragma once
#include "platform/dialogs.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>
#include <linux/capability.h>
#include <memory>

class QSlider;
class Tmainform;

// Records what the message boxes and the file dialog would have shown, in order. By default
// nothing blocks; with realBoxes each box is a real modal QMessageBox, answered a moment later
// by a key press as a person would, so the focus moves and events flow as with the real boxes.
class RecordingDialogs : public DialogService {
public:
    // Installed at once unless the test installs it itself (setDialogService) when it likes.
    explicit RecordingDialogs(bool install = true)
    {
        if (install)
            setDialogService(this);
    }
    ~RecordingDialogs() override { setDialogService(nullptr); }
    void information(const QString &text) override;
    void error(const QString &text) override;
    void errorWithClose(const QString &text) override;
    QString openFile(QWidget *, const QString &filter, int index, const QString &suffix,
                     const QString &startDir) override
    {
        boxes.append(QStringLiteral("open: ") + startDir);
        lastStartDir = startDir;
        lastFilter = filter;
        lastFilterIndex = index;
        lastSuffix = suffix;
        return openAnswer;
    }
    void clear() { informations.clear(); errors.clear(); closeErrors.clear(); boxes.clear(); ownerVisible.clear(); }

    QStringList informations, errors, closeErrors;
    // Every box in the order shown, as "information: text", "error: text", "close: text".
    QStringList boxes;
    // Whether the main window was on screen when each box opened.
    QList<bool> ownerVisible;
    bool realBoxes = false;
    QString openAnswer, lastFilter, lastSuffix, lastStartDir;
    int lastFilterIndex = 0;

private:
    void record(QStringList &kind, const QString &prefix, const QString &text, int icon);
};

// A main window with a settings folder of its own under a temporary home.
class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();
    // The settings folder the window uses (created on demand).
    QString settingsDir() const;
    // Writes the settings file before the window is made.
    void writeSettings(const QStringList &lines) const;
    // Creates and shows the window with these command-line arguments.
    Tmainform &start(const QStringList &arguments = {});
    // The two halves of start: the window made, and then shown.
    Tmainform &create(const QStringList &arguments = {});
    Tmainform &show();
    // As start, and the window made the active one, as after a person has clicked on it (only an
    // active window has a focused control, so only then can a check on the focus fail), and the
    // event loop let fall idle once.
    Tmainform &startActive(const QStringList &arguments = {});
    void stop();
    Tmainform *window() const { return m_window.get(); }

    // A folder with pictures made on the spot; returns its path.
    QString makeFolder(const QString &name, const QStringList &files, QSize size = {40, 30}) const;

    QTemporaryDir home;
    RecordingDialogs dialogs;

private:
    std::unique_ptr<Tmainform> m_window;
};

// Input as a person gives it: through the window system to the shown window, which hands a
// key to its focused control and a click or a drop to the control under the pointer.
void pressKey(Tmainform &window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void typeChar(Tmainform &window, char c);
// pos in the widget's own coordinates; the centre when left out.
void clickOn(QWidget *widget, QPoint pos = {}, Qt::MouseButton button = Qt::LeftButton,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void doubleClickOn(QWidget *widget, QPoint pos = {});
// Drags local files over the widget and drops them there; true when the drop was taken.
bool dropFiles(QWidget *widget, const QStringList &paths, QPoint pos = {});
// The same with the URLs as given, for those no local path spells.
bool dropUrls(QWidget *widget, const QList<QUrl> &urls, QPoint pos = {});
// As a window manager that sizes the main window itself when it is mapped (maximizes or tiles
// it): at the window's next showing its outer bounds become these, which the window hears of
// before its first paint. Until the returned object goes.
std::unique_ptr<QObject> windowManagerGives(QRect outer);
// Lets the event loop fall idle once, as it does after every action of a person, so that the
// commands' idle-time updates run (a test's own waiting never lets it block).
void letIdle();
// Opens the popup menu with a right click in the view and clicks its item of this text; a
// disabled item leaves the menu open, and it is then closed with Escape. False when the menu or
// the item is not there.
bool chooseFromMenu(Tmainform &window, const QString &text);
// Drags the slider's handle to the place of this position; true when the slider ends there.
bool dragSlider(QSlider *slider, int position);
// One step of input written as a table row names it:
//   "Ctrl+T", "Esc", "Right", "Home"  a key; a single character such as "+" is typed;
//   "click Name", "double-click Name"  a click on the control of that object name;
//   "menu Text"                        the popup menu's item of that text (chooseFromMenu);
//   "drag Name N"                      the slider of that object name dragged to position N.
// The event loop falls idle after the step (letIdle). False, with a warning, when the step
// names nothing that is there.
bool perform(Tmainform &window, const QString &step);

// The raster decoder processes this process has started and not yet reaped, by process id.
QList<qint64> rasterHelperChildren();

// Root passes every permission check, so a read-only folder would not refuse it. While one of
// these lives, the calling thread gives up the capabilities that override file modes (only from
// its effective set, so they can be taken back) and a read-only folder refuses it as it would a
// user.
class FileModesApply {
public:
    FileModesApply();
    ~FileModesApply();
    FileModesApply(const FileModesApply &) = delete;
    FileModesApply &operator=(const FileModesApply &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// Fails the running test from a helper that cannot return early from it, as a set-up step
// whose failure would make every later check meaningless.
#define setUpFailed(what) QTest::qFail(what, __FILE__, __LINE__)

// Writes the bytes as the whole file; a file that cannot be written ends the test program.
void writeBytes(const QString &path, const QByteArray &bytes);

// Saves a picture of a kind chosen by the file name's extension.
void savePicture(const QString &path, QSize size, QColor colour = Qt::darkCyan);

// The text a file name of these bytes is held as in the program, for names whose bytes from
// 0x80 up each stand alone and so are no UTF-8 (an old Latin-1 name): each such byte as U+DC80
// + byte, every other byte as itself.
QString heldName(QByteArrayView bytes);
// Renames the file or folder at path (a plain name) to the raw bytes name in the same folder,
// which Qt's own file classes cannot spell; returns the new path as the program holds it.
QString renameToBytes(const QString &path, const QByteArray &name);
// Removes everything in a folder by the names' own bytes: QTemporaryDir asks by Qt's decoding
// of them and would leave a name that is no UTF-8 behind.
void removeTree(const QString &path);
