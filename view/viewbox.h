#pragma once
#include <QScrollArea>

class PictureWidget;

// The scrollable view: the picture control is placed in client coordinates, and the scroll
// range covers it (parts moved to negative places are simply cut off).
class ViewBox : public QScrollArea {
    Q_OBJECT
public:
    explicit ViewBox(QWidget *parent = nullptr);
    PictureWidget *image() const { return m_image; }
    // Full size with the frame, and the area inside it less the scroll bars shown now.
    QSize outerSize() const { return size(); }
    QSize clientSize() const;
    void setPictureLeft(int left);
    void setPictureTop(int top);
    void setPictureWidth(int width);
    void setPictureHeight(int height);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateExtent();
    QWidget *m_canvas;
    PictureWidget *m_image;
};
