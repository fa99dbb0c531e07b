#include "app/mainform.h"

#include "platform/commands.h"
#include "platform/integertext.h"
#include "view/animation.h"
#include "view/layout.h"
#include "view/movegrid.h"
#include "view/picturewidget.h"
#include "view/prescale.h"
#include "view/viewbox.h"
#include "view/viewstate.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QSlider>

void Tmainform::settleLayout() const
{
    // Panels shown or hidden a moment ago: let the layouts give the view its new size first.
    if (auto *l = layout())
        l->activate();
    if (auto *l = centralWidget()->layout())
        l->activate();
}

ViewState Tmainform::viewState() const
{
    ViewState s;
    s.w = w;
    s.h = h;
    s.procent = Procent;
    s.keepSize = KeepSize;
    s.udfyld = Udfyld;
    s.slider = m_sliderPosition;
    s.zoomText = zoomLabel->text();
    s.sizeText = nuLabel->text();
    const QRect g = Image->geometry();
    s.left = g.x();
    s.top = g.y();
    s.width = g.width();
    s.height = g.height();
    return s;
}

void Tmainform::applyView(const ViewState &s)
{
    w = s.w;
    h = s.h;
    Procent = s.procent;
    KeepSize = s.keepSize;
    Udfyld = s.udfyld;
    // The rules have run the slider's change rule already; setting it must not run it again.
    m_sliderPosition = s.slider;
    if (ZoomBar->value() != s.slider) {
        const QSignalBlocker quiet(ZoomBar);
        ZoomBar->setValue(s.slider);
    }
    zoomLabel->setText(s.zoomText);
    nuLabel->setText(s.sizeText);
    if (Image->width() != s.width)
        Box->setPictureWidth(s.width);
    if (Image->height() != s.height)
        Box->setPictureHeight(s.height);
    if (Image->x() != s.left)
        Box->setPictureLeft(s.left);
    if (Image->y() != s.top)
        Box->setPictureTop(s.top);
}

void Tmainform::LayoutPicture()
{
    settleLayout();
    // A new layout shows the picture from the view's origin, not from an old scroll position.
    Box->horizontalScrollBar()->setValue(0);
    Box->verticalScrollBar()->setValue(0);
    QSize client = Box->clientSize();
    if (Udfyld) {
        // Stretched across first, then down: the width may take a scroll bar away, so the
        // height is read once the width is set.
        Box->setPictureLeft(0);
        Box->setPictureTop(0);
        client.setWidth(Box->clientSize().width());
        Box->setPictureWidth(client.width());
        client.setHeight(Box->clientSize().height());
    }
    applyView(ViewRules::laidOut(viewState(), Box->outerSize(), client));
    ensureDetail();
    // The neighbours held may have been decoded for another view size or mode.
    schedulePrefetch();
}

ShownSize Tmainform::shownSize()
{
    if (KeepSize)
        return {};
    // While starting, the window is not at its stored size yet: a picture shown now is decoded
    // for it, as the one decoded while the window was built.
    if (opstart && m_startView.isValid())
        return ShownSize::fittedInto(m_startView);
    settleLayout();
    const QSize outer = Box->outerSize();
    if (Udfyld) {
        const int frame = 2 * Box->frameWidth();
        const QSize client(qMax(1, outer.width() - frame), qMax(1, outer.height() - frame));
        return ShownSize::exactly(client);
    }
    return ShownSize::fittedInto(outer);
}

void Tmainform::ensureDetail()
{
    // A picture decoded for a smaller view is shown at once; the full one follows when the view
    // now shows it larger than it was decoded.
    if (!m_shownPath.isEmpty() && Image->wantsDetail()) {
        prefetcher->wantDetail(m_shownPath, Image->size());
        // A window manager gave the starting window a larger size before anything was painted.
        holdStartPicture();
    }
}

void Tmainform::ensurePrescaled()
{
    const QImage &decoded = Image->picture();
    // The frames of an animation replace the picture: they are painted as they come.
    if (decoded.isNull() || m_shownPath.isEmpty() || Image->animation().frame() >= 0 || Image->paintsPrescaled()
        || !Image->takesPrescaled())
        return;
    const QSize device = Image->deviceSize();
    // Enlarged or at its own size the picture paints as fast as a prescaled one would. Larger than
    // the view, only the part in sight is painted, and prescaling the whole would be wasted.
    const QSize view = Box->viewport()->size();
    if (!Prescale::smoothed(decoded.size(), device) || Image->width() > view.width()
        || Image->height() > view.height()) {
        Image->setPrescaled(QImage());
        return;
    }
    // Detail on its way is prescaled itself when it comes.
    if (Image->wantsDetail())
        return;
    prefetcher->wantPrescaled(m_shownPath, m_shownStamp, decoded, device);
}

void Tmainform::ApplyZoom()
{
    if (slideshowRuns())
        return;
    if (pixelEdit->hasFocus())
        cleanPixelEdit();
    applyView(ViewRules::zoomed(viewState()));
    ensureDetail();
    // The picture prescaled for the new size follows the handler.
    schedulePrefetch();
}

void Tmainform::CenterPicture()
{
    if (slideshowRuns())
        return;
    settleLayout();
    applyView(ViewRules::centred(viewState(), Box->outerSize()));
    // The places count from the visible corner of the view, so a view scrolled after a zoom
    // shows the centred picture rather than the part of it that was scrolled to.
    Box->horizontalScrollBar()->setValue(0);
    Box->verticalScrollBar()->setValue(0);
}

void Tmainform::ZoomBarChange()
{
    applyView(ViewRules::sliderSet(viewState(), ZoomBar->value()));
}

void Tmainform::AcentrerUpdate()
{
    Acentrer->setEnabled(!slideshowRuns());
}

void Tmainform::AkeepSizeExecute()
{
    KeepSize = !KeepSize;
    Udfyld = false;
    Audfyld->setChecked(false);
    LayoutPicture();
}

void Tmainform::AkeepSizeUpdate()
{
    AkeepSize->setChecked(KeepSize);
}

void Tmainform::AudfyldExecute()
{
    Udfyld = !Udfyld;
    KeepSize = false;
    AkeepSize->setChecked(false);
    LayoutPicture();
}

void Tmainform::AudfyldUpdate()
{
    Audfyld->setChecked(Udfyld);
}

void Tmainform::cleanPixelEdit()
{
    // Rewriting a clean field would move its cursor and empty its undo history.
    const QString clean = DigitsOnly(pixelEdit->text(), QStringLiteral("10"));
    if (clean != pixelEdit->text())
        pixelEdit->setText(clean);
}

void Tmainform::moveClick(int button)
{
    cleanPixelEdit();
    flytPix = parseInteger(pixelEdit->text());
    const MoveButton *d = moveButton(button);
    if (!d || (d->dx == 0 && d->dy == 0))
        return;
    const ViewState moved = ViewRules::moved(viewState(), d->dx, d->dy, flytPix);
    // A diagonal move sets the top first, then the left.
    if (Image->y() != moved.top)
        Box->setPictureTop(moved.top);
    applyView(moved);
}

void Tmainform::ApplyFullScreen()
{
    if (FullScreen)
        showFullScreen();
    else
        showNormal();
    LayoutPicture();
}

void Tmainform::AFullScreenExecute()
{
    FullScreen = !FullScreen;
    ApplyFullScreen();
}

void Tmainform::AFullScreenUpdate()
{
    AFullScreen->setChecked(FullScreen);
}

void Tmainform::FullKnapClick()
{
    FullScreen = true;
    leftPanel->hide();
    rightPanel->hide();
    Mkontrolpanel->setText(QStringLiteral("Vis kontrolpanel"));
    ApplyFullScreen();
    LayoutPicture();
}

void Tmainform::AvisPanelExecute()
{
    leftPanel->setVisible(leftPanel->isHidden());
    LayoutPicture();
}

void Tmainform::AvisPanelUpdate()
{
    AvisPanel->setChecked(!leftPanel->isHidden());
}

void Tmainform::MkontrolpanelClick()
{
    if (!rightPanel->isHidden()) {
        rightPanel->hide();
        Mkontrolpanel->setText(QStringLiteral("Vis kontrolpanel"));
    } else {
        rightPanel->show();
        Mkontrolpanel->setText(QStringLiteral("Skjul kontrolpanel"));
    }
    LayoutPicture();
}

void Tmainform::Button3Click()
{
    rightPanel->hide();
    Mkontrolpanel->setText(QStringLiteral("Vis kontrolpanel"));
    LayoutPicture();
}
