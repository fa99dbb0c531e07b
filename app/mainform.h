#pragma once
#include <QMainWindow>
#include <QStringList>

#include "app/settings.h"
#include "browse/prefetcher.h"
#include "browse/slidetimer.h"

#include <QTimer>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QCommandLinkButton;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;
class CheckListView;
class FolderListing;
class Command;
class CommandList;
class PictureListModel;
class PictureWidget;
class TReopenFiler;
class UpDown;
class ViewBox;
struct ViewState;

// The one working window: every control, command and all state of the program.
class Tmainform : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the command line after the program name.
    explicit Tmainform(const QStringList &arguments = {}, QWidget *parent = nullptr);
    ~Tmainform() override;

    void setVisible(bool visible) override;

    // Controls, named as in the window definition.
    QFrame *leftPanel, *rightPanel;
    ViewBox *Box;
    PictureWidget *Image;
    QCommandLinkButton *openKnap, *Button1;
    CheckListView *filListe;
    PictureListModel *pictures;
    QFrame *Panel7, *Panel1, *Panel8;
    QLabel *Label1, *Label2;
    QLineEdit *Edit;
    UpDown *UpDownSeconds; // `UpDown`
    QCheckBox *CheckBox, *CheckBox1;
    QPushButton *FullKnap = nullptr;
    QLabel *zoomLabel, *Label4, *Label3, *opLabel, *Label5, *nuLabel, *Label6;
    QSlider *ZoomBar;
    QPushButton *realiserKnap = nullptr, *centrerKnap = nullptr, *Button2 = nullptr, *Button3 = nullptr;
    QFrame *Panel4, *flytPanel, *Panel5, *Panel3, *Panel2, *Panel6;
    QToolButton *SpeedButton[10]; // 1..9
    QLineEdit *pixelEdit;
    UpDown *UpDown1;
    QComboBox *designBox;

    // Non-visual components.
    SlideTimer Timer;
    CommandList *ActionList;
    Command *AFullScreen, *AkeepSize, *Anext, *Aprior, *Amappe, *Ashow, *AvisPanel, *Acentrer, *Audfyld;
    QMenu *PopupMenu, *MReopendir;
    QAction *Mfuldscreen, *Bevarbilledstrelse1, *ilpasbilledstrrelse1, *Mmappe, *MInsertInMappe,
        *Mstart, *Nste1, *Forrige1, *Centrer1, *Visilisten1, *Mkontrolpanel, *LukProgram1, *Mdir;
    TReopenFiler *ReopenDir;
    QList<QIcon> ImageList;
    // The image list's glyphs by index; the recent folders' numbered ones follow FileList.
    enum class Glyph { None = -1, Prior = 0, Next = 1, OpenFolder = 2, FileList = 3, FirstFolder = 4 };
    QIcon glyph(Glyph which) const;

    // State, as the window owns it.
    QString Dir, optDir, optFilnavn;
    int Antal = 0, Nummer = 0, flytPix = 0, gemtNummer = 0, w = 0, h = 0, Procent = 0;
    bool opstart = false, KeepSize = false, FullScreen = false, Udfyld = false;
    QString designName;
    int pTop = 0, pLeft = 0, pWidth = 0, pHeight = 0;
    bool acceptsDrops = false;

    // Browse.
    void OpenFolder(const QString &path);
    void ShowPicture(int index);
    void StepPicture(bool forward);
    void WMDropFiles(const QStringList &paths);
    void AmappeExecute();
    void filListeClick();
    void AnextExecute() { StepPicture(true); }
    void ApriorExecute() { StepPicture(false); }
    void AnextUpdate();
    void ApriorUpdate();
    void AshowExecute();
    void AshowUpdate();
    void TimerTimer();
    void stopSlideshow();
    bool slideshowRuns() const { return Timer.enabled(); }
    // The window is up and the picture it starts with is still being decoded.
    bool startPictureComing() const { return m_startPictureUnseen && m_pendingPicture != 0; }

    // Speed: the pictures a step or a tick would show next are decoded ahead, and a picture is
    // decoded only as large as the view shows it until a zoom needs more.
    PicturePrefetcher *prefetcher;
    ShownSize shownSize();
    // A picture fitted into a view of this size, as the proportional layout places it.
    void schedulePrefetch();
    void prefetchNeighbours();
    void ensureDetail();
    void detailArrived(const QString &path, const FileStamp &stamp, const LoadedPicture &better);
    // The picture on screen is prescaled to the device pixels it is painted at, on a worker, when
    // the view paints it smaller than decoded and the whole of it fits in the view.
    void ensurePrescaled();
    void prescaledArrived(const QString &path, const FileStamp &stamp, qint64 sourceKey, const QImage &prescaled);
    void decodeStartPictureEarly();
    // The display's colour profile changed: pictures converted for the old one are decoded anew.
    void displayColoursChanged();
    // The picture on screen, decoded anew for the display's colours, replaces it in place.
    void recolourArrived(const ScreenPicture &picture);
    // The picture asked for last, done after ShowPicture had returned.
    void pictureArrived(quint64 ticket);
    void passedPictureArrived(const QString &path, const FileStamp &stamp, const LoadedPicture &picture);
    void applyPicture(const ScreenPicture &picture);
    // The picture asked for last will not be shown when it comes.
    void dropPendingPicture();

    // View.
    // The view's state read from the fields and controls, and applied back to them.
    ViewState viewState() const;
    void applyView(const ViewState &state);
    void LayoutPicture();
    void ApplyZoom();
    void CenterPicture();
    void ZoomBarChange();
    void realiserKnapClick() { ApplyZoom(); }
    void AcentrerExecute() { CenterPicture(); }
    void AcentrerUpdate();
    void AkeepSizeExecute();
    void AkeepSizeUpdate();
    void AudfyldExecute();
    void AudfyldUpdate();
    void moveClick(int button);
    void cleanPixelEdit();
    void SpeedButton9Click() { LayoutPicture(); }
    void ApplyFullScreen();
    void AFullScreenExecute();
    void AFullScreenUpdate();
    void ImageDblClick() { AFullScreenExecute(); }
    void FullKnapClick();
    void AvisPanelExecute();
    void AvisPanelUpdate();
    void Button2Click() { AvisPanelExecute(); }
    void MkontrolpanelClick();
    void Button3Click();

    // Shell.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void FormKeyPress(QChar key);
    void LukProgram1Click();
    void LoadSettings();
    void SaveSettings();
    void FillDesignBox();
    void designBoxChange();
    void MReopendirClick();
    void MInsertInMappeClick();
    void ReopenDirKlik(QAction *sender, const QString &filnavn);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildGlyphs();
    void buildControls();
    QWidget *buildLeftPanel(QWidget *parent);
    QWidget *buildSecondsStrip(QWidget *parent);
    QWidget *buildModePanel(QWidget *parent);
    QWidget *buildView(QWidget *parent);
    QWidget *buildRightPanel(QWidget *parent);
    void buildMoveGrid(QWidget *parent);
    void buildStepField(QWidget *parent);
    // Connects a control's signal to a handler, guarded as every entry point from Qt is.
    template <class Sender, class Signal>
    void onSignal(Sender *sender, Signal signal, void (Tmainform::*handler)());
    void buildCommands();
    void buildPopupMenu();
    // Gives every control a Danish accessible name and description, so that a screen reader
    // announces what each one is. Controls with a caption keep it as their name (it follows
    // caption changes); the ones without one (fields, slider, list, glyph-only buttons) get a
    // fixed name.
    void describeControls();
    void applyStoredBounds();
    // The picture start-up shows, not painted yet, waits for the detail a larger window asks
    // for rather than being sharpened in sight; released when the detail comes, or after a
    // while without it. Its neighbours are decoded once it is painted.
    void watchStartPicture();
    void holdStartPicture();
    void releaseStartPicture();
    void sendPendingResize();
    void fixOuterBounds();
    void fitButtons();
    void settleLayout() const;
    bool routeKey(QObject *receiver, QKeyEvent *event);
    void moveFocusWithinPanel(QWidget *from, bool forward);
    QSize frameExtra() const;

    QStringList m_arguments;
    bool m_boundsFixed = false;
    // The window's size as start-up asked for it, before any window manager had a say.
    QSize m_askedSize;
    // The stored window's size, which pictures shown while starting are decoded for; invalid
    // when the settings could not be read ahead.
    QSize m_startView;
    // The picture start-up showed has not been painted yet.
    bool m_startPictureUnseen = false;
    QTimer m_startPictureHeld;
    // The file of the picture on screen, as it was when decoded.
    QString m_shownPath;
    FileStamp m_shownStamp;
    QTimer m_prefetchSoon;
    // The request for the picture asked for last, while it is being decoded.
    quint64 m_pendingPicture = 0;
    bool m_keyRepeats = false; // the key last pressed is held and repeating
    // When the key last pressed was pressed, in the window system's milliseconds (0: unknown),
    // and of the key of the last step that waited for its picture, how long it waited.
    quint64 m_keyPressedAt = 0;
    quint64 m_waitedKeyPressedAt = 0;
    qint64 m_waitedMs = 0;
    // The request for the picture on screen in the display's new colours, while it is decoded.
    quint64 m_pendingRecolour = 0;
    bool m_steppingForward = true;
    // The key press routed last, until it has travelled through the controls' parents.
    const QEvent *m_routedKey = nullptr;
    // The settings file as read while the window was built, until LoadSettings applies it.
    std::optional<SettingsFile> m_settingsFile;
    // The folder start-up opens, listed while the window is built; let go once it is open.
    std::shared_ptr<const FolderListing> m_startListing;
    // The zoom slider's position as its change rule last saw it.
    int m_sliderPosition = 4;
};
