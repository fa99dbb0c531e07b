/*
 * Fills the picture list from a folder and moves the view through it by row, by step and by
 * slideshow tick. OpenFolder() resets the list with no entry current, and each way of moving on
 * then ends in ShowPicture(), which brings Nummer, the selected row and the picture together.
 * Steps and ticks share the search for the next ticked entry. The running slideshow locks out
 * manual steps, and a file that has gone stops it.
 */
#include "app/mainform.h"

#include "browse/folderrules.h"
#include "browse/picturelist.h"
#include "browse/stepping.h"
#include "platform/commands.h"
#include "platform/dialogs.h"
#include "platform/integertext.h"
#include "platform/pictureloader.h"
#include "view/picturewidget.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

namespace {
const QString kOpenFilter = QStringLiteral(
    " Alle (*.*)| *.*|GIF Image (*.gif)|*.gif|Portable Network Graphics (*.png)|*.png|"
    "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|"
    "TIFF Images (*.tif)|*.tif|TIFF Images (*.tiff)|*.tiff|Icons (*.ico)|*.ico|"
    "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf");

bool folderExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}
} // namespace

void Tmainform::OpenFolder(const QString &path)
{
    Dir = path;
    if (Dir.isEmpty())
        return;
    if (!folderExists(Dir)) {
        dialogs().information(QStringLiteral("Mappen blev ikke fundet!"));
        return;
    }
    QStringList names = listPictureFiles(Dir);
    pictures->reset(std::move(names));
    // A copy of the list's length, which the steps, the ticks and AshowUpdate() read, so it has to
    // follow each reset of the list.
    Antal = pictures->count();
    // No entry is current yet; findTicked() gets this -1 as its starting point if a step comes
    // before a picture is shown.
    Nummer = -1;
    setWindowTitle(QStringLiteral("Vismora: ") + Dir);
}

void Tmainform::ShowPicture(int index)
{
    // This also turns away the -1 that selectedRow() gives with nothing selected, and row 0 of an
    // empty folder.
    if (pictures->count() == 0 || index < 0 || index >= pictures->count())
        return;
    Nummer = index;
    // Selecting this way emits no userSelected, so the move is not taken for a pick by the user.
    filListe->selectByProgram(index);
    const QString path = Dir + QLatin1Char('/') + pictures->name(index);
    if (QFileInfo(path).isFile()) {
        QImage picture = loadPicture(path);
        Image->setPicture(std::move(picture));
        // Read back from Image, as the local picture has been moved from.
        w = Image->picture().width();
        h = Image->picture().height();
        opLabel->setText(QStringLiteral("Bredde: %1 Højde: %2").arg(w).arg(h));
        LayoutPicture();
    } else {
        // Stopped ahead of the message, so that no tick moves on behind it.
        stopSlideshow();
        dialogs().information(QStringLiteral("Filen kunne ikke findes eller vises!"));
        // Image still holds the picture shown before, so the size is that one's, although Nummer
        // and the selected row have moved on.
        w = Image->picture().width();
        h = Image->picture().height();
    }
}

void Tmainform::StepPicture(bool forward)
{
    if (slideshowRuns() || pictures->count() == 0)
        return;
    // With every entry unticked there is nothing to step to: the step does nothing.
    const int next = findTicked(Nummer, Antal, forward, [this](int i) { return pictures->ticked(i); });
    if (next < 0)
        return;
    Nummer = next;
    ShowPicture(Nummer);
}

void Tmainform::filListeClick()
{
    ShowPicture(filListe->selectedRow());
}

void Tmainform::AnextUpdate()
{
    Anext->setEnabled(!slideshowRuns() && pictures->count() > 0);
}

void Tmainform::ApriorUpdate()
{
    Aprior->setEnabled(!slideshowRuns() && pictures->count() > 0);
}

void Tmainform::WMDropFiles(const QStringList &paths)
{
    for (const QString &dropped : paths) {
        const QString path = FolderRules::cutDroppedPath(dropped);
        // A path with an extension counts as a file and opens the folder it lies in; one without
        // has to be a folder itself. With several paths dropped, the last folder opened is the one
        // that stays.
        if (!FolderRules::extension(path).isEmpty()) {
            const QString folder = FolderRules::folderWithSeparator(path);
            if (folderExists(folder))
                OpenFolder(folder);
        } else if (folderExists(path)) {
            OpenFolder(path);
        }
    }
}

void Tmainform::AmappeExecute()
{
    const QString chosen = dialogs().openFile(this, kOpenFilter, 1, QStringLiteral("jpg"), Dir);
    if (chosen.isEmpty() || !QFileInfo(chosen).isFile())
        return;
    const QString folder = FolderRules::folderWithoutSeparator(chosen);
    if (folderExists(folder)) {
        OpenFolder(folder);
        // Starts at the first entry, whichever file was picked in the dialog.
        ShowPicture(0);
    }
}

// Sets the idle state outright, so ShowPicture() may call it with no slideshow running.
void Tmainform::stopSlideshow()
{
    Ashow->setText(QStringLiteral("Start diasshow"));
    Timer.setEnabled(false);
    flytPanel->setEnabled(true);
    ZoomBar->setEnabled(true);
}

void Tmainform::AshowExecute()
{
    if (slideshowRuns()) {
        stopSlideshow();
        return;
    }
    const qint64 seconds = parseInteger(Edit->text());
    // Seconds to milliseconds: 5 in the field gives 5000.
    Timer.setInterval(seconds * 1000);
    Ashow->setText(QStringLiteral("Stop diasshow"));
    Timer.setEnabled(true);
    flytPanel->setEnabled(false);
    ZoomBar->setEnabled(false);
}

void Tmainform::AshowUpdate()
{
    Ashow->setEnabled(Antal > 1);
}

// Searches as StepPicture() does, but only forward and without its slideshowRuns() test, which
// would block each tick.
void Tmainform::TimerTimer()
{
    // An empty list or no ticked entry: the tick has nothing to show and does nothing.
    const int next = findTicked(Nummer, Antal, true, [this](int i) { return pictures->ticked(i); });
    if (next < 0)
        return;
    Nummer = next;
    ShowPicture(Nummer);
}
