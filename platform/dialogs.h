#pragma once
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Message boxes and the open-file dialog go through this service so that tests can replace it
// with a recorder and never block.
class DialogService {
public:
    virtual ~DialogService() = default;
    // Information box with a single OK button.
    virtual void information(const QString &text);
    // The standard error box: error icon, OK button, the application's title.
    virtual void error(const QString &text);
    // An error box with a single Close button (the style manager's).
    virtual void errorWithClose(const QString &text);
    // One file name, chosen or typed, or an empty text when cancelled. The filter is in
    // "description|pattern|..." form; filterIndex counts from 1. Opens in startDir when it exists.
    virtual QString openFile(QWidget *parent, const QString &filter, int filterIndex,
                             const QString &defaultSuffix, const QString &startDir);
};

DialogService &dialogs();

// What the open dialog's preview shows of a file: the picture fitted into the size, or a null
// one. Runs on a worker thread. Without one the preview stays empty.
using PreviewReader = std::function<QImage(const QString &path, QSize box)>;
void setPreviewReader(PreviewReader reader);
// Installs a replacement (not owned); nullptr restores the real dialogs.
void setDialogService(DialogService *service);

// The descriptions of a "A|a|B|b" filter as Qt's file dialog holds them and reports the one
// chosen: simplified, so " Alle (*.*)" is "Alle (*.*)". A description without a pattern is left out.
QStringList qtNameFilters(const QString &filter);

// The error box shows the message with a full stop added when its last character sorts after '.'.
QString errorBoxText(const QString &message);

// The title of message boxes: the program file's name up to its first dot, capitalised.
QString applicationTitle();

// The standard error box, with the message as errorBoxText gives it.
void showErrorBox(const QString &message);

// The patterns of the filter's pair at index (from 0) for the dialog's file list: ";" parts,
// blanks around them dropped, and "*.*" meaning every file, names without a dot too.
QStringList qtPatterns(const QString &filter, qsizetype index);
