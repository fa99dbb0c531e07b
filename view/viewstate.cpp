/*
 * Works out the view's next size, place, percent and label texts: each rule takes a ViewState by
 * value and returns the changed copy. laidOut() sizes by mode, while zoomed() sizes from the
 * percent already set. Both go through sliderSet(), which can change the percent in turn, so the
 * order of steps matters.
 */
#include "view/viewstate.h"
#include "view/layout.h"

#include <QtGlobal>

QString describe(const ViewState &s)
{
    return QStringLiteral("w %1 h %2, percent %3, keep %4, fill %5, slider %6, \"%7\", \"%8\", picture at %9,%10 size %11x%12")
        .arg(s.w)
        .arg(s.h)
        .arg(s.procent)
        .arg(int(s.keepSize))
        .arg(int(s.udfyld))
        .arg(s.slider)
        .arg(s.zoomText, s.sizeText)
        .arg(s.left)
        .arg(s.top)
        .arg(s.width)
        .arg(s.height);
}

namespace ViewRules {
namespace {

QString zoomText(int procent)
{
    return procent == 0 ? QStringLiteral("Zoom: Tilpasset") : QStringLiteral("Zoom: %1%").arg(procent);
}

QString sizeText(const ViewState &s)
{
    return QStringLiteral("Bredde: %1 Højde: %2").arg(s.width).arg(s.height);
}

// The picture control never gets a negative size.
void setSize(ViewState &s, int width, int height)
{
    s.width = qMax(0, width);
    s.height = qMax(0, height);
}

void moveTo(ViewState &s, int left, int top)
{
    s.left = left;
    s.top = top;
}

} // namespace

ViewState sliderSet(ViewState s, int position)
{
    const int clamped = qBound(1, position, 20);
    // Compared after clamping: position 24 with the slider at 20 is no change, and percent and
    // zoomText stay as they are.
    if (clamped == s.slider)
        return s;
    s.slider = clamped;
    if (s.procent != 0)
        s.procent = clamped * 25;
    s.zoomText = zoomText(s.procent);
    return s;
}

ViewState laidOut(ViewState s, QSize outer, QSize client)
{
    // keepSize wins when both flags are set.
    if (s.keepSize) {
        const Layout::Placement p = Layout::keepSize(outer.width(), outer.height(), s.w, s.h);
        setSize(s, p.width, p.height);
        moveTo(s, p.left, p.top);
        s.procent = 100;
        s = sliderSet(s, 100 / 25);
    } else if (s.udfyld) {
        moveTo(s, 0, 0);
        setSize(s, client.width(), client.height());
        // Zero goes in before sliderSet(), which would otherwise make the percent 25 when the
        // slider moves.
        s.procent = 0;
        s = sliderSet(s, 1);
    } else {
        const Layout::Placement p = Layout::proportional(outer.width(), outer.height(), s.w, s.h);
        setSize(s, p.width, p.height);
        moveTo(s, Layout::centred(outer.width(), s.width),
                         Layout::centred(outer.height(), s.height));
        s.procent = p.procent;
        // Integer division drops the remainder: 60 gives position 2, and coming from 4 the percent
        // becomes 50, while the size stays as fitted.
        s = sliderSet(s, s.procent / 25);
    }
    s.sizeText = sizeText(s);
    return s;
}

ViewState zoomed(ViewState s)
{
    s = sliderSet(s, s.procent / 25);
    // sliderSet() returns early on an unchanged position, so the text is set here as well.
    s.zoomText = zoomText(s.procent);
    // Uses the percent as sliderSet() left it; at 0 the stretched size is kept.
    if (s.procent != 0)
        setSize(s, Layout::zoomed(s.w, s.procent), Layout::zoomed(s.h, s.procent));
    s.sizeText = sizeText(s);
    return s;
}

ViewState zoomedIn(ViewState s)
{
    s.procent = Layout::zoomIn(s.procent);
    return zoomed(s);
}

ViewState zoomedOut(ViewState s)
{
    s.procent = Layout::zoomOut(s.procent);
    return zoomed(s);
}

ViewState centred(ViewState s, QSize outer)
{
    moveTo(s, Layout::centred(outer.width(), s.width),
                     Layout::centred(outer.height(), s.height));
    return s;
}

ViewState moved(ViewState s, int dx, int dy, int step)
{
    // Summed in 64 bits because int overflow is undefined; the narrowing then wraps, so 2147483647
    // plus 1 gives -2147483648.
    auto wrap = [step](int from, int direction) { return int(qint64(from) + qint64(direction) * step); };
    moveTo(s, wrap(s.left, dx), wrap(s.top, dy));
    return s;
}

} // namespace ViewRules
