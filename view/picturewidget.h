#pragma once
#include <QImage>
#include <QWidget>

class PictureAnimation;

// Shows its picture stretched over its own area, painting only the exposed part, so that a
// large zoom never allocates a scaled copy. The picture prescaled to exactly the widget's device
// pixels (view/prescale.h) may be given with it: that is painted pixel for pixel while the widget
// has that size, and the picture itself as before at any other size. A new picture painted
// without its prescaled one stays painted so until the widget's size changes: a prescaled picture
// coming a moment later would change the frame the picture was first seen in.
class PictureWidget : public QWidget {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget *parent = nullptr);
    void setPicture(QImage image);
    // A picture decoded smaller than its natural size still reports the natural size.
    void setPicture(QImage image, QSize natural, QImage prescaled = QImage());
    // The picture shown, newly prescaled to the device pixels it is painted at; it goes with the
    // picture.
    void setPrescaled(QImage prescaled);
    // The prescaled picture's size in device pixels (empty without one), and whether it is what is
    // painted now.
    QSize prescaledSize() const { return m_prescaled.size(); }
    bool paintsPrescaled() const;
    // The picture set last is no new sight (more detail of the one shown): its prescaled picture
    // is painted when it comes.
    void takePrescaledWhenItComes();
    // Whether a prescaled picture of the present size would be painted when it came.
    bool takesPrescaled() const { return !m_paintedWithoutPrescaled; }
    QSize deviceSize() const;
    // A picture decoded smaller than its natural size now covers more device pixels than it has.
    bool wantsDetail() const;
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
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // A frame of the picture shown: only what is painted changes.
    void showFrame(QImage frame);

    PictureAnimation *m_animation;
    QImage m_image;
    QImage m_prescaled;
    QSize m_natural{0, 0};
    bool m_new = false;                // the picture set last has not been painted yet
    bool m_paintedWithoutPrescaled = false; // it was first painted so, at the size it has
};
