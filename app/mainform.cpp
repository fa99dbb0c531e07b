// The main window's areas, left to right:
//
//   leftPanel (249)          Box (the rest)              rightPanel (185)
//   +-------------------+   +---------------------+   +----------------------+
//   | openKnap          |   | Image, placed in    |   | zoomLabel, ZoomBar   |
//   | filListe          |   | client coordinates, |   | realiserKnap         |
//   |                   |   | scrolled by bars    |   | centrerKnap          |
//   | Button1           |   | and wheel only      |   | flytPanel (3x3 grid) |
//   | Panel7: Edit      |   |                     |   | Panel5: pixelEdit    |
//   | Panel1: CheckBox, |   |                     |   | opLabel, nuLabel     |
//   |   CheckBox1,      |   |                     |   | Panel6: Button2,3    |
//   |   FullKnap        |   |                     |   | designBox            |
//   +-------------------+   +---------------------+   +----------------------+
//
// Keys pass through eventFilter (command shortcuts, arrows between buttons of a panel, then
// FormKeyDown and FormKeyPress) before the focused control gets them.

#include "app/mainform.h"


#include "browse/picturelist.h"
#include "platform/commands.h"
#include "colour/displayprofile.h"
#include "platform/errors.h"
#include "platform/lazyicon.h"
#include "platform/nativepath.h"
#include "platform/updown.h"
#include "view/movegrid.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"
#include "MenuFiler/menufiler.h"
#include "platform/guard.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

template <class T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QFrame *spacerBar(QWidget *parent, const char *name)
{
    auto *bar = named(new QFrame(parent), name);
    bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar->setFixedHeight(8);
    return bar;
}

QFrame *plainPanel(QWidget *parent, const char *name, int height)
{
    auto *panel = named(new QFrame(parent), name);
    panel->setFrameStyle(QFrame::NoFrame);
    if (height > 0)
        panel->setFixedHeight(height);
    return panel;
}

// The window system asks a scalable icon for pixmaps of these sizes when the window is first
// shown, which is after the first picture has come; drawn now, while that picture is decoded.
QIcon drawnWindowIcon()
{
    const QIcon drawing(QStringLiteral(":/icons/vismora.svg"));
    QIcon icon;
    for (const int side : {16, 32, 64, 128})
        icon.addPixmap(drawing.pixmap(side));
    return icon;
}

} // namespace

Tmainform::Tmainform(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), m_arguments(arguments)
{
    setObjectName(QStringLiteral("mainform"));
    setWindowTitle(QStringLiteral("Vismora"));
    setWindowIcon(drawnWindowIcon());
    QFont f = font();
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(13);
    setFont(f);
    // Read before anything is decoded, since pictures are converted for the display as they are.
    auto *displayProfile = new DisplayProfileWatcher(this);
    connect(displayProfile, &DisplayProfileWatcher::changed, this,
            [this] { guarded([this] { displayColoursChanged(); }); }, Qt::QueuedConnection);
    // Room for both neighbours of a photo of any size reduced for a full-HD view, or for one
    // 12-megapixel neighbour at its natural size; small enough to keep a viewer lean.
    prefetcher = new PicturePrefetcher(48LL * 1024 * 1024, this);
    connect(prefetcher, &PicturePrefetcher::detailReady, this,
            [this](const QString &path, const FileStamp &stamp, const LoadedPicture &better) {
                guarded([&] { detailArrived(path, stamp, better); });
            });
    connect(prefetcher, &PicturePrefetcher::pictureReady, this,
            [this](quint64 ticket) { guarded([&] { pictureArrived(ticket); }); });
    connect(prefetcher, &PicturePrefetcher::passedPictureReady, this,
            [this](const QString &path, const FileStamp &stamp, const LoadedPicture &picture) {
                guarded([&] { passedPictureArrived(path, stamp, picture); });
            });
    connect(prefetcher, &PicturePrefetcher::prescaledReady, this,
            [this](const QString &path, const FileStamp &stamp, qint64 sourceKey, const QImage &prescaled) {
                guarded([&] { prescaledArrived(path, stamp, sourceKey, prescaled); });
            });
    guarded([this] { decodeStartPictureEarly(); });
    buildGlyphs();
    buildControls();
    buildCommands();
    buildPopupMenu();
    describeControls();
    Timer.onTimer = [this] { TimerTimer(); };
    m_prefetchSoon.setSingleShot(true);
    m_prefetchSoon.setInterval(0);
    connect(&m_prefetchSoon, &QTimer::timeout, this, [this] { guarded([this] { prefetchNeighbours(); }); });
    qApp->installEventFilter(this);
    resize(784, 493);
    setMinimumSize(637, 532);
    guarded([this] { FormCreate(); });
}

Tmainform::~Tmainform()
{
    qApp->removeEventFilter(this);
}

QIcon Tmainform::glyph(Glyph which) const
{
    return ImageList.value(int(which));
}

void Tmainform::buildGlyphs()
{
    // In the order of Glyph: the arrows, the folder, the list, then the numbered folders.
    static const char *const files[] = {"prev", "next", "openfolder", "filelist"};
    for (const char *g : files)
        ImageList.append(lazyIcon(QStringLiteral(":/glyphs/%1.svg").arg(QLatin1String(g))));
    for (int i = 1; i <= 10; ++i)
        ImageList.append(lazyIcon(QStringLiteral(":/glyphs/folder%1.svg").arg(i)));
}

template <class Sender, class Signal>
void Tmainform::onSignal(Sender *sender, Signal signal, void (Tmainform::*handler)())
{
    connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
}

void Tmainform::buildControls()
{
    auto *central = named(new QWidget(this), "centralArea");
    auto *areas = new QHBoxLayout(central);
    areas->setContentsMargins(0, 0, 0, 0);
    areas->setSpacing(0);
    setCentralWidget(central);
    areas->addWidget(buildLeftPanel(central));
    areas->addWidget(buildView(central), 1);
    areas->addWidget(buildRightPanel(central));
    fitButtons();

    // A file dropped on a field opens its folder like a drop anywhere else on the window,
    // instead of going into the field as text.
    Edit->setAcceptDrops(false);
    pixelEdit->setAcceptDrops(false);

    // Tab order: left panel, view, right panel.
    QWidget *order[] = {openKnap, filListe, Button1, Edit, CheckBox, CheckBox1, FullKnap, Box,
                        ZoomBar, realiserKnap, centrerKnap, pixelEdit, Button2, Button3, designBox};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    onSignal(filListe, &CheckListView::userSelected, &Tmainform::filListeClick);
    onSignal(ZoomBar, &QSlider::valueChanged, &Tmainform::ZoomBarChange);
    onSignal(realiserKnap, &QPushButton::clicked, &Tmainform::realiserKnapClick);
    onSignal(FullKnap, &QPushButton::clicked, &Tmainform::FullKnapClick);
    onSignal(Button2, &QPushButton::clicked, &Tmainform::Button2Click);
    onSignal(Button3, &QPushButton::clicked, &Tmainform::Button3Click);
    onSignal(designBox, &QComboBox::activated, &Tmainform::designBoxChange);
    onSignal(Image, &PictureWidget::doubleClicked, &Tmainform::ImageDblClick);
}

QWidget *Tmainform::buildLeftPanel(QWidget *parent)
{
    leftPanel = named(new QFrame(parent), "leftPanel");
    leftPanel->setFixedWidth(249);
    auto *left = new QVBoxLayout(leftPanel);
    left->setContentsMargins(3, 3, 3, 0);
    left->setSpacing(6);
    openKnap = named(new QCommandLinkButton(leftPanel), "openKnap");
    openKnap->setFixedHeight(41);
    filListe = named(new CheckListView(leftPanel), "filListe");
    pictures = new PictureListModel(this);
    filListe->setModel(pictures);
    filListe->setStatusTip(QStringLiteral("Dobbeltklik for at vise billedet"));
    filListe->setAccessibleDescription(filListe->statusTip());
    Button1 = named(new QCommandLinkButton(leftPanel), "Button1");
    Button1->setFixedHeight(41);
    left->addWidget(openKnap);
    left->addWidget(filListe, 1);
    left->addWidget(Button1);
    left->addWidget(buildSecondsStrip(leftPanel));
    left->addWidget(buildModePanel(leftPanel));
    leftPanel->hide();
    return leftPanel;
}

QWidget *Tmainform::buildSecondsStrip(QWidget *parent)
{
    Panel7 = plainPanel(parent, "Panel7", 21);
    auto *p7 = new QHBoxLayout(Panel7);
    p7->setContentsMargins(8, 0, 16, 0);
    p7->setSpacing(0);
    Label1 = named(new QLabel(QStringLiteral("Vis hvert billede i"), Panel7), "Label1");
    Label1->setMinimumWidth(110);
    Edit = named(new QLineEdit(Panel7), "Edit");
    Edit->setFixedWidth(26);
    UpDownSeconds = named(new UpDown(Edit, 1, 60, 1, 5, Panel7), "UpDown");
    Edit->setText(QStringLiteral("5"));
    Label2 = named(new QLabel(QStringLiteral("sekunder"), Panel7), "Label2");
    p7->addWidget(Label1);
    p7->addWidget(Edit);
    p7->addWidget(UpDownSeconds);
    p7->addStretch(1);
    p7->addWidget(Label2);
    return Panel7;
}

QWidget *Tmainform::buildModePanel(QWidget *parent)
{
    Panel1 = plainPanel(parent, "Panel1", 95);
    Panel8 = spacerBar(Panel1, "Panel8");
    Panel8->setGeometry(3, 3, 243 - 6, 8);
    CheckBox = named(new QCheckBox(Panel1), "CheckBox");
    CheckBox->setGeometry(3, 14, 237, 20);
    CheckBox1 = named(new QCheckBox(Panel1), "CheckBox1");
    CheckBox1->setGeometry(3, 37, 237, 20);
    FullKnap = named(new QPushButton(QStringLiteral("Fuldskærm"), Panel1), "FullKnap");
    FullKnap->setGeometry(3, 63, 75, 25);
    return Panel1;
}

QWidget *Tmainform::buildView(QWidget *parent)
{
    Box = named(new ViewBox(parent), "Box");
    Image = Box->image();
    Box->setContextMenuPolicy(Qt::CustomContextMenu);
    Image->setContextMenuPolicy(Qt::CustomContextMenu);
    return Box;
}

QWidget *Tmainform::buildRightPanel(QWidget *parent)
{
    rightPanel = named(new QFrame(parent), "rightPanel");
    rightPanel->setFixedWidth(185);
    auto *right = new QVBoxLayout(rightPanel);
    right->setContentsMargins(3, 3, 3, 3);
    right->setSpacing(3);
    auto label = [this](const char *name, const QString &text) {
        auto *l = named(new QLabel(text, rightPanel), name);
        l->setFixedHeight(16);
        return l;
    };
    zoomLabel = label("zoomLabel", QStringLiteral("Zoom: 100%"));
    ZoomBar = named(new QSlider(Qt::Horizontal, rightPanel), "ZoomBar");
    ZoomBar->setRange(1, 20);
    ZoomBar->setValue(4);
    ZoomBar->setFixedHeight(45);
    ZoomBar->setTickPosition(QSlider::TicksBelow);
    ZoomBar->setPageStep(1);
    realiserKnap = named(new QPushButton(QStringLiteral("Realiser"), rightPanel), "realiserKnap");
    realiserKnap->setFixedHeight(41);
    centrerKnap = named(new QPushButton(rightPanel), "centrerKnap");
    centrerKnap->setFixedHeight(41);
    Panel4 = spacerBar(rightPanel, "Panel4");
    Label4 = label("Label4", QStringLiteral("Flyt billede"));
    buildMoveGrid(rightPanel);
    buildStepField(rightPanel);
    Panel3 = spacerBar(rightPanel, "Panel3");
    Label3 = label("Label3", QStringLiteral("Oprindelig billedstørrelse"));
    opLabel = label("opLabel", QStringLiteral("Bredde: 167 Højde: 60"));
    Label5 = label("Label5", QStringLiteral("Nuværende billestørrelse"));
    nuLabel = label("nuLabel", QStringLiteral("Bredde: Højde:"));
    Panel2 = spacerBar(rightPanel, "Panel2");
    Panel6 = plainPanel(rightPanel, "Panel6", 36);
    Button2 = named(new QPushButton(QStringLiteral("Filpanel"), Panel6), "Button2");
    Button3 = named(new QPushButton(QStringLiteral("Luk panel"), Panel6), "Button3");
    designBox = named(new QComboBox(rightPanel), "designBox");
    designBox->setEditable(false);
    designBox->setFixedHeight(24);
    designBox->setMaxVisibleItems(11);
    for (QWidget *wdg : std::initializer_list<QWidget *>{
             zoomLabel, ZoomBar, realiserKnap, centrerKnap, Panel4, Label4, flytPanel, Panel5, Panel3,
             Label3, opLabel, Label5, nuLabel, Panel2, Panel6, designBox})
        right->addWidget(wdg);
    right->addStretch(1);
    rightPanel->hide();
    return rightPanel;
}

void Tmainform::buildMoveGrid(QWidget *parent)
{
    flytPanel = plainPanel(parent, "flytPanel", 68);
    SpeedButton[0] = nullptr;
    for (const MoveButton &c : moveButtons) {
        auto *b = new QToolButton(flytPanel);
        b->setObjectName(QStringLiteral("SpeedButton%1").arg(c.number));
        b->setAutoRaise(true);
        b->setGeometry(c.x, c.y, 23, 22);
        b->setIcon(lazyIcon(QStringLiteral(":/glyphs/%1.svg").arg(QLatin1String(c.glyph))));
        b->setIconSize(QSize(16, 16));
        b->setFocusPolicy(Qt::NoFocus);
        SpeedButton[c.number] = b;
        connect(b, &QToolButton::clicked, this, [this, n = c.number] {
            guarded([this, n] { n == 9 ? SpeedButton9Click() : moveClick(n); });
        });
    }
}

void Tmainform::buildStepField(QWidget *parent)
{
    Panel5 = plainPanel(parent, "Panel5", 38);
    Label6 = named(new QLabel(QStringLiteral("Flyt pixels"), Panel5), "Label6");
    Label6->move(5, 9);
    pixelEdit = named(new QLineEdit(Panel5), "pixelEdit");
    // The label's text may be wider in the fonts found here than where the places were chosen.
    const int fieldLeft = qMax(67, 5 + Label6->sizeHint().width() + 6);
    pixelEdit->setGeometry(fieldLeft, 6, 57, 22);
    UpDown1 = named(new UpDown(pixelEdit, 10, 200, 10, 10, Panel5), "UpDown1");
    UpDown1->setGeometry(fieldLeft + 57, 6, 16, 22);
}

namespace {

// The command list: name, caption, shortcut, glyph, whether it ticks, execute and update.
struct CommandRow {
    Command *Tmainform::*field;
    const char *name;
    const char *caption;
    QKeyCombination key;
    Tmainform::Glyph glyph;
    bool tickable;
    void (Tmainform::*execute)();
    void (Tmainform::*update)(); // none: always enabled
};

using G = Tmainform::Glyph;
const CommandRow commandTable[] = {
    {&Tmainform::AFullScreen, "AFullScreen", "Fuldskærm", Qt::CTRL | Qt::Key_F, G::None, true,
     &Tmainform::AFullScreenExecute, &Tmainform::AFullScreenUpdate},
    {&Tmainform::AkeepSize, "AkeepSize", "Bevar billedstørrelse", Qt::CTRL | Qt::Key_B, G::None, true,
     &Tmainform::AkeepSizeExecute, &Tmainform::AkeepSizeUpdate},
    {&Tmainform::Anext, "Anext", "Næste", {}, G::Next, false, &Tmainform::AnextExecute, &Tmainform::AnextUpdate},
    {&Tmainform::Aprior, "Aprior", "Forrige", {}, G::Prior, false, &Tmainform::ApriorExecute,
     &Tmainform::ApriorUpdate},
    {&Tmainform::Amappe, "Amappe", "Vælg mappe", Qt::CTRL | Qt::Key_M, G::OpenFolder, false,
     &Tmainform::AmappeExecute, nullptr},
    {&Tmainform::Ashow, "Ashow", "Start diasshow", Qt::CTRL | Qt::Key_D, G::None, false, &Tmainform::AshowExecute,
     &Tmainform::AshowUpdate},
    {&Tmainform::AvisPanel, "AvisPanel", "Vis filliste", {}, G::FileList, true, &Tmainform::AvisPanelExecute,
     &Tmainform::AvisPanelUpdate},
    {&Tmainform::Acentrer, "Acentrer", "Centrer", Qt::CTRL | Qt::Key_C, G::None, false, &Tmainform::AcentrerExecute,
     &Tmainform::AcentrerUpdate},
    {&Tmainform::Audfyld, "Audfyld", "Tilpas billedstørrelse", Qt::CTRL | Qt::Key_T, G::None, true,
     &Tmainform::AudfyldExecute, &Tmainform::AudfyldUpdate},
};

} // namespace

void Tmainform::buildCommands()
{
    ActionList = new CommandList(this);
    for (const CommandRow &row : commandTable) {
        Command *c = ActionList->add(QLatin1String(row.name), QString::fromUtf8(row.caption));
        if (row.key.key() != Qt::Key(0))
            c->setShortcut(QKeySequence(row.key));
        if (row.glyph != Glyph::None)
            c->setIcon(glyph(row.glyph));
        c->setCheckable(row.tickable);
        c->onExecute = [this, run = row.execute] { (this->*run)(); };
        if (row.update)
            c->onUpdate = [this, update = row.update] { (this->*update)(); };
        this->*row.field = c;
    }
    AFullScreen->setStatusTip(QStringLiteral("Vis i fuldskærm eller normal tilstand"));

    CheckBox->setCheckable(true);
    CheckBox1->setCheckable(true);
    Amappe->bind(openKnap);
    Ashow->bind(Button1);
    AkeepSize->bind(CheckBox);
    Audfyld->bind(CheckBox1);
    Acentrer->bind(centrerKnap);
    openKnap->setIcon(glyph(Glyph::OpenFolder));
}

void Tmainform::buildPopupMenu()
{
    PopupMenu = named(new QMenu(this), "PopupMenu");
    auto sep = [this](const char *name) { PopupMenu->addSeparator()->setObjectName(QLatin1String(name)); };
    auto item = [this](Command *c, const char *name) {
        QAction *a = makeMenuItem(c, QLatin1String(name), PopupMenu);
        PopupMenu->addAction(a);
        return a;
    };
    Mfuldscreen = item(AFullScreen, "Mfuldscreen");
    Bevarbilledstrelse1 = item(AkeepSize, "Bevarbilledstrelse1");
    ilpasbilledstrrelse1 = item(Audfyld, "ilpasbilledstrrelse1");
    sep("N2");
    Mmappe = item(Amappe, "Mmappe");
    MReopendir = named(new QMenu(QStringLiteral("Seneste mapper"), PopupMenu), "MReopendir");
    PopupMenu->addMenu(MReopendir);
    Mdir = MReopendir->addAction(QStringLiteral("Mapper"));
    Mdir->setObjectName(QStringLiteral("Mdir"));
    MReopendir->addSeparator()->setObjectName(QStringLiteral("N6"));
    connect(MReopendir, &QMenu::aboutToShow, this, [this] { guarded([this] { MReopendirClick(); }); });
    MInsertInMappe = PopupMenu->addAction(QStringLiteral("Indsæt i seneste mapper"));
    MInsertInMappe->setObjectName(QStringLiteral("MInsertInMappe"));
    connect(MInsertInMappe, &QAction::triggered, this, [this] { guarded([this] { MInsertInMappeClick(); }); });
    sep("N5");
    Mstart = item(Ashow, "Mstart");
    sep("N1");
    Nste1 = item(Anext, "Nste1");
    Forrige1 = item(Aprior, "Forrige1");
    Centrer1 = item(Acentrer, "Centrer1");
    sep("N4");
    Visilisten1 = item(AvisPanel, "Visilisten1");
    Mkontrolpanel = PopupMenu->addAction(QStringLiteral("Vis kontrolpanel"));
    Mkontrolpanel->setObjectName(QStringLiteral("Mkontrolpanel"));
    connect(Mkontrolpanel, &QAction::triggered, this, [this] { guarded([this] { MkontrolpanelClick(); }); });
    sep("N3");
    LukProgram1 = PopupMenu->addAction(QStringLiteral("Luk Program"));
    LukProgram1->setObjectName(QStringLiteral("LukProgram1"));
    connect(LukProgram1, &QAction::triggered, this, [this] { guarded([this] { LukProgram1Click(); }); });

    auto popup = [this](QWidget *source) {
        return [this, source](const QPoint &pos) { PopupMenu->popup(source->mapToGlobal(pos)); };
    };
    connect(Box, &QWidget::customContextMenuRequested, this, popup(Box));
    connect(Image, &QWidget::customContextMenuRequested, this, popup(Image));
    Box->viewport()->setContextMenuPolicy(Qt::NoContextMenu);

    ReopenDir = new TReopenFiler(this);
}

static int captionWidth(const QPushButton *button)
{
    // The caption and the style's margins, without the wider minimum some styles prefer. A style
    // sheet's padding counts only where the style is asked for the whole size: asked without a
    // caption, it leaves out that minimum.
    const QStyle *style = button->style();
    const QFontMetrics metrics = button->fontMetrics();
    const int text = metrics.horizontalAdvance(button->text());
    QStyleOptionButton option;
    option.initFrom(button);
    const int padded = style->sizeFromContents(QStyle::CT_PushButton, &option, QSize(text, metrics.height()), button)
                           .width();
    return qMax(padded, text + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
                            + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
}

void Tmainform::fitButtons()
{
    // Styles differ in padding: a button never gets narrower than its caption needs.
    if (!FullKnap || !Button3)
        return;
    FullKnap->setFixedSize(qMax(75, captionWidth(FullKnap)), qMax(25, FullKnap->sizeHint().height()));
    const int bw = qMax(75, qMax(captionWidth(Button2), captionWidth(Button3)));
    const int bh = qMax(25, qMax(Button2->sizeHint().height(), Button3->sizeHint().height()));
    // Their designed places while the captions fit; wider captions share the panel evenly, and
    // the gap between them gives way before either leaves the panel.
    const int panelWidth = 185 - 2 * 3; // the control panel less its margins
    const int gap = qBound(0, panelWidth - 2 * bw, 94 - (13 + 75));
    const int left = bw == 75 ? 13 : qMax(0, (panelWidth - 2 * bw - gap) / 2);
    Button2->setGeometry(left, 3, bw, bh);
    Button3->setGeometry(left + bw + gap, 3, bw, bh);
}

void Tmainform::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fitButtons();
}

void Tmainform::setVisible(bool visible)
{
    // The start-up steps run before the window comes into view.
    const bool first = visible && !isVisible() && opstart;
    if (first)
        sendPendingResize();
    if (visible && !isVisible())
        guarded([this] { FormShow(); });
    QMainWindow::setVisible(visible);
    if (first) {
        // A hidden window's controls hear of its new size only as they are shown: the start
        // picture was laid out for the sizes they had before the stored bounds. Laid out again
        // now, before anything is painted: a window manager's frame brings another layout, but
        // without a window manager none comes.
        if (Image->hasPicture())
            guarded([this] { LayoutPicture(); });
        fixOuterBounds();
    }
}

void Tmainform::sendPendingResize()
{
    // A hidden window hears of its new size only when it is shown; while starting, the sizes it
    // is given must reach FormResize at once, as the start-up steps expect.
    if (!testAttribute(Qt::WA_PendingResizeEvent))
        return;
    setAttribute(Qt::WA_PendingResizeEvent, false);
    QResizeEvent resized(size(), QSize());
    QCoreApplication::sendEvent(this, &resized);
}

void Tmainform::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    fixOuterBounds();
}

void Tmainform::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    guarded([this] { FormResize(); });
}

void Tmainform::closeEvent(QCloseEvent *event)
{
    try {
        SaveSettings();
        ReopenDir->GemReopenFiler();
        event->accept();
        // A picture still being decoded has nothing left to show it, nor to report its failure.
        dropPendingPicture();
    } catch (const VismoraError &e) {
        // Nothing may be lost: the window stays open so that a later close can try again.
        event->ignore();
        showErrorBox(e.message());
    }
}

void Tmainform::LukProgram1Click()
{
    close();
}

void Tmainform::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrops && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Tmainform::dropEvent(QDropEvent *event)
{
    if (!acceptsDrops)
        return;
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        const QString path = NativePath::localFile(url); // "%F8" stays the byte, as the name holds it
        if (!path.isEmpty())
            paths.append(path);
    }
    event->acceptProposedAction();
    guarded([this, &paths] { WMDropFiles(paths); });
}

// Key routing: command shortcuts first (also inside edit fields), arrows between buttons of a
// panel, then the window's own handlers, and the focused control last.
bool Tmainform::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return false;
    // A held key repeats: each repeat is a step that waits for no picture.
    m_keyRepeats = static_cast<QKeyEvent *>(event)->isAutoRepeat();
    if (type == QEvent::KeyPress)
        m_keyPressedAt = static_cast<QKeyEvent *>(event)->timestamp();
    if (type == QEvent::KeyRelease) {
        m_routedKey = nullptr;
        return false;
    }
    // A key that a control ignores travels on to its parents as the same event object; it was
    // routed at the first of them. A modal box opened meanwhile may have moved the focus, so the
    // focus alone cannot tell a new key from one travelling on.
    if (event == m_routedKey)
        return false;
    if (type == QEvent::ShortcutOverride)
        m_routedKey = nullptr;
    QWidget *target = QApplication::focusWidget();
    if (!target || target->window() != this)
        target = this;
    if (widget != target)
        return false;
    const bool consumed = routeKey(widget, static_cast<QKeyEvent *>(event));
    if (type == QEvent::KeyPress)
        m_routedKey = event;
    return consumed;
}

bool Tmainform::routeKey(QObject *receiver, QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    Command *command = ActionList->byShortcut(QKeySequence(QKeyCombination(mods, Qt::Key(event->key()))));
    if (event->type() == QEvent::ShortcutOverride) {
        if (command)
            event->accept(); // keeps the control from taking it as its own shortcut
        return command != nullptr;
    }
    if (command) {
        command->run();
        return true;
    }
    const int key = event->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    if (arrow && qobject_cast<QAbstractButton *>(receiver)) {
        moveFocusWithinPanel(static_cast<QWidget *>(receiver), key == Qt::Key_Right || key == Qt::Key_Down);
        return true;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return false;
    guarded([&] { FormKeyDown(key, event->modifiers()); });
    const QString text = event->text();
    if (!text.isEmpty())
        guarded([&] { FormKeyPress(text.at(0)); });
    return false;
}

void Tmainform::moveFocusWithinPanel(QWidget *from, bool forward)
{
    // The panel is the control's own parent: the two panel buttons share theirs, the tick boxes
    // share theirs with the full-screen button.
    QWidget *panel = from->parentWidget();
    QWidget *w = from;
    for (int guard = 0; guard < 200; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == from)
            return;
        if (w->parentWidget() == panel && w->isVisibleTo(this) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}
