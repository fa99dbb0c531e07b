#pragma once
#include <QImage>
#include <QWidget>

// Shows its picture stretched over its own area, painting only the exposed part, so that a
// large zoom never allocates a scaled copy.
class PictureWidget : public QWidget {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget *parent = nullptr);
    void setPicture(QImage image);
    // A picture decoded smaller than its natural size still reports the natural size.
    void setPicture(QImage image, QSize natural);
    const QImage &picture() const { return m_image; }
    QSize naturalSize() const { return m_natural; }
    bool hasPicture() const { return !m_image.isNull(); }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QImage m_image;
    QSize m_natural{0, 0};
};
