#include "app/mainform.h"

#include "platform/commands.h"
#include "platform/integertext.h"
#include "view/layout.h"
#include "view/picturewidget.h"
#include "view/viewbox.h"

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

void Tmainform::setZoomBar(int position)
{
    // The slider clamps and runs its change handler at once, only on a change.
    ZoomBar->setValue(position);
}

void Tmainform::showNuLabel()
{
    nuLabel->setText(QStringLiteral("Bredde: %1 Højde: %2").arg(Image->width()).arg(Image->height()));
}

void Tmainform::LayoutPicture()
{
    settleLayout();
    // A new layout shows the picture from the view's origin, not from an old scroll position.
    Box->horizontalScrollBar()->setValue(0);
    Box->verticalScrollBar()->setValue(0);
    if (KeepSize) {
        const QSize outer = Box->outerSize();
        const Layout::Placement p = Layout::keepSize(outer.width(), outer.height(), w, h);
        Box->setPictureWidth(p.width);
        Box->setPictureHeight(p.height);
        Box->setPictureLeft(p.left);
        Box->setPictureTop(p.top);
        Procent = 100;
        setZoomBar(100 / 25);
    } else if (Udfyld) {
        Box->setPictureLeft(0);
        Box->setPictureTop(0);
        Box->setPictureWidth(Box->clientSize().width());
        Box->setPictureHeight(Box->clientSize().height());
        Procent = 0;
        setZoomBar(1);
    } else {
        const QSize outer = Box->outerSize();
        const Layout::Placement p = Layout::proportional(outer.width(), outer.height(), w, h);
        Box->setPictureWidth(p.width);
        Box->setPictureHeight(p.height);
        Box->setPictureLeft(Layout::centred(outer.width(), Image->width()));
        Box->setPictureTop(Layout::centred(outer.height(), Image->height()));
        Procent = p.procent;
        setZoomBar(Procent / 25);
    }
    showNuLabel();
    ensureDetail();
    // The neighbours held may have been decoded for another view size or mode.
    schedulePrefetch();
}

ShownSize Tmainform::shownSize()
{
    if (KeepSize)
        return {};
    settleLayout();
    const QSize outer = Box->outerSize();
    if (Udfyld) {
        const int frame = 2 * Box->frameWidth();
        const QSize client(qMax(1, outer.width() - frame), qMax(1, outer.height() - frame));
        return [client](QSize) { return client; };
    }
    return fittedShownSize(outer);
}

ShownSize Tmainform::fittedShownSize(QSize view)
{
    return [view](QSize natural) {
        const Layout::Placement p = Layout::proportional(view.width(), view.height(), natural.width(), natural.height());
        return QSize(qMax(1, p.width), qMax(1, p.height));
    };
}

void Tmainform::ensureDetail()
{
    // A picture decoded for a smaller view is shown at once; the full one follows when the view
    // now shows it larger than it was decoded.
    const QImage &decoded = Image->picture();
    if (decoded.isNull() || decoded.size() == Image->naturalSize() || m_shownPath.isEmpty())
        return;
    if (Image->width() > decoded.width() || Image->height() > decoded.height())
        prefetcher->wantDetail(m_shownPath, Image->size());
}

void Tmainform::ApplyZoom()
{
    if (slideshowRuns())
        return;
    if (pixelEdit->hasFocus())
        cleanPixelEdit();
    setZoomBar(Procent / 25);
    if (Procent == 0) {
        zoomLabel->setText(QStringLiteral("Zoom: Tilpasset"));
    } else {
        zoomLabel->setText(QStringLiteral("Zoom: %1%").arg(Procent));
        Box->setPictureWidth(Layout::zoomed(w, Procent));
        Box->setPictureHeight(Layout::zoomed(h, Procent));
    }
    showNuLabel();
    ensureDetail();
}

void Tmainform::CenterPicture()
{
    if (slideshowRuns())
        return;
    settleLayout();
    const QSize outer = Box->outerSize();
    Box->setPictureLeft(Layout::centred(outer.width(), Image->width()));
    Box->setPictureTop(Layout::centred(outer.height(), Image->height()));
    // The places count from the visible corner of the view, so a view scrolled after a zoom
    // shows the centred picture rather than the part of it that was scrolled to.
    Box->horizontalScrollBar()->setValue(0);
    Box->verticalScrollBar()->setValue(0);
}

void Tmainform::ZoomBarChange()
{
    if (Procent == 0) {
        zoomLabel->setText(QStringLiteral("Zoom: Tilpasset"));
        return;
    }
    Procent = ZoomBar->value() * 25;
    zoomLabel->setText(QStringLiteral("Zoom: %1%").arg(Procent));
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
    int dx = 0, dy = 0;
    switch (button) {
    case 8: dx = -1; dy = -1; break;
    case 1: dy = -1; break;
    case 2: dx = 1; dy = -1; break;
    case 7: dx = -1; break;
    case 3: dx = 1; break;
    case 6: dx = -1; dy = 1; break;
    case 5: dy = 1; break;
    case 4: dx = 1; dy = 1; break;
    default: return;
    }
    // Places wrap like the platform's 32-bit coordinates instead of overflowing.
    auto step = [this](int from, int direction) {
        return int(qint64(from) + qint64(direction) * flytPix);
    };
    if (dy != 0)
        Box->setPictureTop(step(Image->y(), dy));
    if (dx != 0)
        Box->setPictureLeft(step(Image->x(), dx));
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
