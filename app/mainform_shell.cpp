#include "app/mainform.h"

#include "MenuFiler/foldercaption.h"
#include "MenuFiler/menufiler.h"
#include "app/settings.h"
#include "browse/folderlisting.h"
#include "browse/folderrules.h"
#include "browse/picturelist.h"
#include "platform/commands.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/linelist.h"
#include "platform/nativepath.h"
#include "platform/updown.h"
#include "styles/stylemanager.h"
#include "view/layout.h"
#include "view/picturewidget.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScopedValueRollback>
#include <QStandardPaths>

#include <functional>

void Tmainform::FormCreate()
{
    opstart = true;
    const SettingsPaths paths = settingsPaths();
    // A fresh account may lack the configuration folder itself; without it nothing would be saved.
    if (!QFileInfo(paths.config).isDir())
        QDir().mkpath(paths.config);
    optDir = paths.program;
    if (!QFileInfo(optDir).isDir())
        QDir().mkdir(optDir);
    optDir = paths.folder;
    if (!QFileInfo(optDir).isDir())
        QDir().mkdir(optDir);
    optFilnavn = paths.settings;
    LoadSettings();

    ReopenDir->setImageStartNr(int(Glyph::FirstFolder));
    ReopenDir->setMenuStartNr(2);
    ReopenDir->setMainItem(MReopendir);
    ReopenDir->setBreakNr(0);
    ReopenDir->setBreaktype(mbNone);
    ReopenDir->setDeleteItemCap(QStringLiteral("Slet listen"));
    ReopenDir->setDeleteItemHint(QStringLiteral("Start en ny liste"));
    ReopenDir->setMedMenuStreg(true);
    ReopenDir->setItemtype(itBibliotek);
    ReopenDir->setImageList(ImageList);
    ReopenDir->setOnKlik([this](QAction *sender, const QString &filnavn) { ReopenDirKlik(sender, filnavn); });
    ReopenDir->setItemfile(paths.recent);
    // Read leniently, as the settings file is: an error raised here would skip the rest of
    // start-up, leaving the style list empty, drops refused for the whole run and an empty
    // style name to be saved and complained about at the next start.
    QString recentProblem;
    ReopenDir->HentReopenFiler(&recentProblem);

    FillDesignBox();
    acceptsDrops = true;
    setAcceptDrops(true);
    // Reported once the window is ready, as the box runs events of its own.
    if (!recentProblem.isEmpty())
        showErrorBox(recentProblem);
}

void Tmainform::decodeStartPictureEarly()
{
    // The picture that the first showing will show is decoded on the worker while the window
    // is built. Only a guess from the settings file: whatever it gets wrong, the first showing
    // loads as usual, and FormCreate reports a damaged file.
    // The file is read here once; LoadSettings applies what was read.
    m_settingsFile = SettingsFile::read(settingsPaths().settings);
    if (!m_settingsFile->problem.isEmpty())
        return;
    const Settings s = m_settingsFile->exists ? Settings::parse(m_settingsFile->lines, nullptr) : Settings();
    // The view will be smaller than the stored window, so a picture fitted to the window holds
    // detail enough. A window manager that gives the window a size of its own gets it stored
    // at closing, so it is what the next start decodes for.
    m_startView = QSize(qMax(1, s.width), qMax(1, s.height));
    QString folder = s.dir;
    int index = s.nummer;
    if (!m_arguments.isEmpty()) {
        folder = FolderRules::commandLineFolder(m_arguments.first(), NativePath::currentFolder());
        index = 0;
    }
    if (index < 0 || !NativePath::isDir(folder))
        return;
    const ShownSize shown = s.keepSize ? ShownSize() : ShownSize::fittedInto(m_startView);
    m_startListing = FolderListing::start(folder);
    prefetcher->setDeviceRatio(qApp->devicePixelRatio());
    prefetcher->wantFirst(m_startListing, index, shown);
}

void Tmainform::FormShow()
{
    if (!opstart)
        return;
    // Whatever goes wrong while opening, the bounds are applied and the start-up phase ends,
    // so that later size changes lay the picture out.
    try {
        if (m_arguments.isEmpty()) {
            OpenFolder(Dir);
            ShowPicture(gemtNummer);
        } else {
            const QString p = FolderRules::commandLineFolder(m_arguments.first(), NativePath::currentFolder());
            if (NativePath::isDir(p)) {
                OpenFolder(p);
                ShowPicture(0);
            }
        }
    } catch (const VismoraError &e) {
        showErrorBox(e.message());
    }
    applyStoredBounds();
    sendPendingResize();
    // The picture was laid out for the size the window had before its stored bounds; the first
    // frame shows it laid out for the size it comes up at.
    if (Image->hasPicture())
        LayoutPicture();
    m_startListing.reset();
    m_startPictureUnseen = Image->hasPicture() || m_pendingPicture != 0;
    if (m_startPictureUnseen)
        watchStartPicture();
    opstart = false;
}

namespace {
// Calls back at the paints of the widget it watches until the callback says it is done.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *watched, std::function<bool()> painted) : QObject(watched), m_painted(std::move(painted))
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_painted && m_painted()) {
            m_painted = nullptr;
            deleteLater();
        }
        return false;
    }

private:
    std::function<bool()> m_painted;
};
} // namespace

void Tmainform::watchStartPicture()
{
    // The neighbours are decoded once the picture is on screen: until then the two cores paint
    // it, or decode the detail it waits for.
    m_prefetchSoon.blockSignals(true);
    // The view may paint empty before the picture comes.
    new FirstPaint(Image, [this] {
        if (!Image->hasPicture())
            return false;
        guarded([this] { releaseStartPicture(); });
        return true;
    });
    m_startPictureHeld.setSingleShot(true);
    // A decode of detail for a 24-megapixel photo takes a fifth of a second; past this, the
    // picture in hand is better than an empty view, and the neighbours wait no longer.
    m_startPictureHeld.setInterval(1000);
    connect(&m_startPictureHeld, &QTimer::timeout, this, [this] { guarded([this] { releaseStartPicture(); }); });
    // After the window has taken the detail in (connected before this).
    connect(prefetcher, &PicturePrefetcher::detailReady, this,
            [this] { guarded([this] { releaseStartPicture(); }); });
    m_startPictureHeld.start();
}

void Tmainform::holdStartPicture()
{
    if (!m_startPictureUnseen)
        return;
    Image->hide();
    m_startPictureHeld.start();
}

void Tmainform::releaseStartPicture()
{
    if (!m_startPictureUnseen)
        return;
    m_startPictureUnseen = false;
    m_startPictureHeld.stop();
    Image->show();
    m_prefetchSoon.blockSignals(false);
    schedulePrefetch();
}

QSize Tmainform::frameExtra() const
{
    if (!isVisible())
        return {0, 0};
    const QRect outer = frameGeometry();
    return {outer.width() - width(), outer.height() - height()};
}

void Tmainform::applyStoredBounds()
{
    // Stored bounds are outer bounds; the frame is added by the window manager.
    const QSize extra = frameExtra();
    setMinimumSize(qMax(0, 637 - extra.width()), qMax(0, 532 - extra.height()));
    move(x(), pTop);
    move(pLeft, y());
    resize(qMax(pWidth - extra.width(), minimumWidth()), height());
    resize(width(), qMax(pHeight - extra.height(), minimumHeight()));
    m_askedSize = size();
}

void Tmainform::fixOuterBounds()
{
    // The window manager adds its frame only once the window is mapped; then the stored outer
    // bounds are applied once more, so that they round-trip exactly.
    if (m_boundsFixed || opstart || !isVisible() || FullScreen || frameExtra().isNull())
        return;
    m_boundsFixed = true;
    // A window manager that gave the window a size of its own (maximized or tiled it) has the
    // last word: asked back to the stored size, the window would show at two sizes.
    if (size() != m_askedSize || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // Still the start-up's own placing of the window: the sizes it passes through lay nothing
    // out, and the picture is laid out once for where the window ends up.
    const QScopedValueRollback starting(opstart, true);
    applyStoredBounds();
    sendPendingResize();
    if (Image->hasPicture())
        LayoutPicture();
}

void Tmainform::FormResize()
{
    if (!opstart) {
        fixOuterBounds();
        LayoutPicture();
        return;
    }
    if (!Image->hasPicture()) {
        w = Image->width();
        h = Image->height();
    }
}

void Tmainform::FormKeyDown(int key, Qt::KeyboardModifiers)
{
    if (!leftPanel->isHidden()) {
        // Handing the focus away from an edit field at every key would make the seconds and step
        // fields impossible to type into; everywhere else the list takes the keyboard.
        if (!qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            filListe->setFocus();
        return;
    }
    switch (key) {
    case Qt::Key_End:
        ShowPicture(pictures->count() - 1);
        break;
    case Qt::Key_Home:
        ShowPicture(0);
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        StepPicture(false);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        StepPicture(true);
        break;
    default:
        break;
    }
}

void Tmainform::FormKeyPress(QChar key)
{
    if (key == QChar(27)) {
        if (FullScreen) {
            FullScreen = false;
            ApplyFullScreen();
        }
        return;
    }
    if (slideshowRuns())
        return;
    if (key == QLatin1Char('+')) {
        Procent = Layout::zoomIn(Procent);
        ApplyZoom();
    } else if (key == QLatin1Char('-')) {
        Procent = Layout::zoomOut(Procent);
        ApplyZoom();
    }
}

void Tmainform::SaveSettings()
{
    Settings s;
    s.designName = designName;
    s.seconds = Edit->text();
    const QRect outer = frameGeometry();
    s.width = FullScreen ? 800 : outer.width();
    s.height = FullScreen ? 600 : outer.height();
    s.keepSize = CheckBox->isChecked();
    s.fileList = !leftPanel->isHidden();
    s.controlPanel = !rightPanel->isHidden();
    s.dir = Dir;
    s.nummer = Nummer;
    s.left = outer.left();
    s.top = outer.top();
    LineList::write(optFilnavn, s.lines());
}

void Tmainform::LoadSettings()
{
    // Read while the window was built, unless that was elsewhere.
    const SettingsFile file = m_settingsFile && optFilnavn == settingsPaths().settings
                                  ? *std::exchange(m_settingsFile, std::nullopt)
                                  : SettingsFile::read(optFilnavn);
    if (file.exists) {
        QString problem = file.problem;
        const QStringList &lines = file.lines;
        const Settings s = Settings::parse(lines, problem.isEmpty() ? &problem : nullptr);
        designName = s.designName;
        if (!lines.isEmpty()) {
            switchStyle(designName);
            QCoreApplication::processEvents();
        }
        UpDownSeconds->setPosition(s.secondsValue);
        pWidth = s.width;
        pHeight = s.height;
        AkeepSize->setBoundTick(CheckBox, s.keepSize);
        KeepSize = CheckBox->isChecked();
        leftPanel->setVisible(s.fileList);
        rightPanel->setVisible(s.controlPanel);
        Mkontrolpanel->setText(s.controlPanel ? QStringLiteral("Skjul kontrolpanel")
                                              : QStringLiteral("Vis kontrolpanel"));
        Dir = s.dir;
        gemtNummer = s.nummer;
        pLeft = s.left;
        pTop = s.top;
        // A damaged file is reported once; every line that could be read has been applied.
        if (!problem.isEmpty())
            showErrorBox(problem);
    } else {
        const Settings first; // the first-run values
        FullScreen = false;
        AkeepSize->setBoundTick(CheckBox, first.keepSize);
        KeepSize = CheckBox->isChecked();
        Dir = first.dir;
        leftPanel->setVisible(first.fileList);
        move(first.left, first.top);
        resize(first.width, first.height);
        pLeft = first.left;
        pTop = first.top;
        pWidth = first.width;
        pHeight = first.height;
    }
    Antal = 0;
    flytPix = 10;
    Procent = 100;
}

void Tmainform::FillDesignBox()
{
    if (designName.isEmpty())
        designName = QStringLiteral("Charcoal Dark Slate");
    const QSignalBlocker quiet(designBox);
    designBox->clear();
    designBox->addItems(styleNames());
    designBox->setCurrentIndex(styleIndex(designName));
    designBox->setMaxVisibleItems(designBox->count());
}

void Tmainform::designBoxChange()
{
    const QString name = designBox->currentText();
    if (sameStyleName(name, designName))
        return;
    designName = name;
    switchStyle(name);
}

void Tmainform::MReopendirClick()
{
    ReopenDir->setMainItem(MReopendir);
    Mdir->setText(ReopenDir->Antal() == 0 ? QStringLiteral("Ingen mapper") : QStringLiteral("Mapper"));
    ReopenDir->MakeMenu();
}

void Tmainform::MInsertInMappeClick()
{
    ReopenDir->InsertItem(Dir, FolderCaption(Dir));
}

void Tmainform::ReopenDirKlik(QAction *, const QString &filnavn)
{
    if (NativePath::isDir(filnavn)) {
        OpenFolder(filnavn);
        ShowPicture(0);
    }
}
