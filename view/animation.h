#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class AnimatedPicture;
class PictureWidget;

// Plays the frames of an animated picture in place in its PictureWidget, each for its own delay,
// as often as the file says. Only the painted frame changes: the widget's size, its natural size
// and everything laid out from them stay. No timer runs for a still picture, after the last
// round, or while the window is minimized or the view hidden.
class PictureAnimation : public QObject {
    Q_OBJECT
public:
    explicit PictureAnimation(PictureWidget *view);
    ~PictureAnimation() override;

    // Plays the picture at path, which the view shows now, when it is animated.
    void play(const QString &path);
    void stop();

    // A frame is waiting for its time.
    bool isRunning() const { return m_timer.isActive(); }
    // The frame shown and how long it stays (ms); -1 and 0 when nothing plays.
    int frame() const { return m_frame; }
    int frameDelay() const { return m_delay; }

signals:
    void frameShown(int index, int delayMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showNext();
    bool paused() const;
    void wait(int ms);
    void watchWindow();

    PictureWidget *m_view;
    std::unique_ptr<AnimatedPicture> m_picture;
    QTimer m_timer;
    QElapsedTimer m_since; // since the shown frame's time began
    QPointer<QWidget> m_window;
    int m_frame = -1;
    int m_delay = 0;
    int m_repeatsLeft = 0;
    bool m_waiting = false; // a frame's time is due but the window is minimized or hidden
};
