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
    const QImage &picture() const { return m_image; }
    bool hasPicture() const { return !m_image.isNull(); }

signals:
    void clicked();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QImage m_image;
};
