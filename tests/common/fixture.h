#pragma once
#include "platform/dialogs.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class Tmainform;

// Records what the message boxes and the file dialog would have shown, without blocking.
class RecordingDialogs : public DialogService {
public:
    RecordingDialogs() { setDialogService(this); }
    ~RecordingDialogs() override { setDialogService(nullptr); }
    void information(const QString &text) override { informations.append(text); }
    void error(const QString &text) override { errors.append(text); }
    void errorWithClose(const QString &text) override { closeErrors.append(text); }
    QString openFile(QWidget *, const QString &filter, int index, const QString &suffix,
                     const QString &startDir) override
    {
        lastStartDir = startDir;
        lastFilter = filter;
        lastFilterIndex = index;
        lastSuffix = suffix;
        return openAnswer;
    }
    void clear() { informations.clear(); errors.clear(); closeErrors.clear(); }

    QStringList informations, errors, closeErrors;
    QString openAnswer, lastFilter, lastSuffix, lastStartDir;
    int lastFilterIndex = 0;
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
    void stop();
    Tmainform *window() const { return m_window.get(); }

    // A folder with pictures made on the spot; returns its path.
    QString makeFolder(const QString &name, const QStringList &files, QSize size = {40, 30}) const;

    QTemporaryDir home;
    RecordingDialogs dialogs;

private:
    std::unique_ptr<Tmainform> m_window;
};

// Presses a key as the keyboard would: at the focused control of the window, or the window.
void pressKey(Tmainform &window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void typeChar(Tmainform &window, char c);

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
