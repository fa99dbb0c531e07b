#include "view/viewbox.h"
#include "view/picturewidget.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollBar>

ViewBox::ViewBox(QWidget *parent) : QScrollArea(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setWidgetResizable(false);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("BoxCanvas"));
    m_image = new PictureWidget(m_canvas);
    m_image->setObjectName(QStringLiteral("Image"));
    m_image->setGeometry(3, 3, 160, 60);
    setWidget(m_canvas);
    updateExtent();
}

QSize ViewBox::clientSize() const
{
    // Scroll bars come and go through queued calls; settle them so the size read is the one now.
    auto *self = const_cast<ViewBox *>(this);
    QCoreApplication::sendPostedEvents(self, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(self, QEvent::LayoutRequest);
    return viewport()->size();
}

void ViewBox::setPictureLeft(int left)
{
    m_image->move(left, m_image->y());
    updateExtent();
}

void ViewBox::setPictureTop(int top)
{
    m_image->move(m_image->x(), top);
    updateExtent();
}

void ViewBox::setPictureWidth(int width)
{
    m_image->resize(qMax(0, width), m_image->height());
    updateExtent();
}

void ViewBox::setPictureHeight(int height)
{
    m_image->resize(m_image->width(), qMax(0, height));
    updateExtent();
}

void ViewBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    updateExtent();
}

void ViewBox::keyPressEvent(QKeyEvent *event)
{
    // The arrows, Home and End step through the pictures; the view itself scrolls only by its
    // bars and the wheel, so a step never opens the new picture scrolled away from its origin.
    event->ignore();
}

void ViewBox::updateExtent()
{
    const QRect g = m_image->geometry();
    // The canvas reaches just to the picture's far edges, so the scroll range covers it.
    const int w = qMax(0, g.x() + g.width());
    const int h = qMax(0, g.y() + g.height());
    const QSize want(qMax(1, w), qMax(1, h));
    if (m_canvas->size() != want)
        m_canvas->resize(want);
    QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
}
