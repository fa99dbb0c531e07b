#pragma once
#include <QImage>
#include <QWidget>

class PictureAnimation;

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
    // Plays the frames of the animated picture at path, the one now shown, in place; the next
    // setPicture stops it.
    void playFrames(const QString &path);
    const PictureAnimation &animation() const { return *m_animation; }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    friend class PictureAnimation;
    // A frame of the picture shown: only what is painted changes.
    void showFrame(QImage frame);

    PictureAnimation *m_animation;
    QImage m_image;
    QSize m_natural{0, 0};
};
