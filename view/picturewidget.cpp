#include "view/picturewidget.h"
#include "view/animation.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

PictureWidget::PictureWidget(QWidget *parent) : QWidget(parent), m_animation(new PictureAnimation(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureWidget::setPicture(QImage image)
{
    const QSize natural = image.size();
    setPicture(std::move(image), natural);
}

void PictureWidget::setPicture(QImage image, QSize natural)
{
    m_animation->stop();
    m_image = std::move(image);
    m_natural = m_image.isNull() ? QSize(0, 0) : natural;
    update();
}

void PictureWidget::playFrames(const QString &path)
{
    m_animation->play(path);
}

void PictureWidget::showFrame(QImage frame)
{
    m_image = std::move(frame);
    update();
}

void PictureWidget::paintEvent(QPaintEvent *event)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter p(this);
    const double sx = double(m_image.width()) / width();
    const double sy = double(m_image.height()) / height();
    // Smoothing only where picture pixels are dropped. Widget sizes are device-independent, so on
    // a screen with a pixel ratio of 2 a picture at 100 % covers two device pixels per picture
    // pixel and stays sharp: each of its own pixels becomes a clean 2 x 2 block.
    const double ratio = devicePixelRatioF();
    const bool shrinking = sx > ratio || sy > ratio;
    p.setRenderHint(QPainter::SmoothPixmapTransform, shrinking);
    const QRect target = event->rect().intersected(rect());
    // Source rectangle of just the exposed target area, in picture pixels.
    const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
    p.drawImage(QRectF(target), m_image, source);
}


void PictureWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}
