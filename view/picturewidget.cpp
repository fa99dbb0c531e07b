#include "view/picturewidget.h"
#include "view/animation.h"
#include "view/prescale.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>

PictureWidget::PictureWidget(QWidget *parent)
    : QWidget(parent), m_animation(new PictureAnimation(this, [this](QImage frame) { showFrame(std::move(frame)); }))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureWidget::setPicture(QImage image)
{
    const QSize natural = image.size();
    setPicture(std::move(image), natural);
}

void PictureWidget::setPicture(QImage image, QSize natural, QImage prescaled)
{
    m_animation->stop();
    m_image = std::move(image);
    m_prescaled = m_image.isNull() ? QImage() : std::move(prescaled);
    m_natural = m_image.isNull() ? QSize(0, 0) : natural;
    m_new = true;
    m_paintedWithoutPrescaled = false;
    update();
}

void PictureWidget::takePrescaledWhenItComes()
{
    m_new = false;
    m_paintedWithoutPrescaled = false;
}

void PictureWidget::setPrescaled(QImage prescaled)
{
    const bool painted = paintsPrescaled();
    m_prescaled = m_image.isNull() ? QImage() : std::move(prescaled);
    if (painted || paintsPrescaled())
        update();
}

QSize PictureWidget::deviceSize() const
{
    return Prescale::devicePixels(size(), devicePixelRatioF());
}

bool PictureWidget::wantsDetail() const
{
    const QSize device = deviceSize();
    return !m_image.isNull() && m_image.size() != m_natural
           && (device.width() > m_image.width() || device.height() > m_image.height());
}

bool PictureWidget::paintsPrescaled() const
{
    return !m_prescaled.isNull() && m_prescaled.size() == deviceSize() && !m_paintedWithoutPrescaled;
}

void PictureWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_paintedWithoutPrescaled = false;
}

void PictureWidget::playFrames(const QString &path)
{
    m_animation->play(path);
}

void PictureWidget::showFrame(QImage frame)
{
    // The prescaled picture is of the first frame only.
    m_image = std::move(frame);
    m_prescaled = QImage();
    update();
}

void PictureWidget::paintEvent(QPaintEvent *event)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter p(this);
    const QRect target = event->rect().intersected(rect());
    const double ratio = devicePixelRatioF();
    const bool first = std::exchange(m_new, false);
    if (paintsPrescaled()) {
        // The prescaled picture covers the widget's device pixels one for one: the exposed part is
        // copied.
        const QRectF source(target.x() * ratio, target.y() * ratio, target.width() * ratio, target.height() * ratio);
        p.drawImage(QRectF(target), m_prescaled, source);
        return;
    }
    const double sx = double(m_image.width()) / width();
    const double sy = double(m_image.height()) / height();
    // Smoothing only where picture pixels are dropped. Widget sizes are device-independent, so on
    // a screen with a pixel ratio of 2 a picture at 100 % covers two device pixels per picture
    // pixel and stays sharp: each of its own pixels becomes a clean 2 x 2 block.
    const bool shrinking = sx > ratio || sy > ratio;
    if (first)
        m_paintedWithoutPrescaled = true;
    p.setRenderHint(QPainter::SmoothPixmapTransform, shrinking);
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
