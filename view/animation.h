#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// Plays the frames of an animated picture in place in its view, each for its own delay,
// as often as the file says. Only the painted frame changes: the widget's size, its natural size
// and everything laid out from them stay. The frames are read on a thread of the animation's own,
// each while the one before is shown, and handed to the GUI thread as they come: the window never
// waits for a decoder. A frame that has not come a while after its time ends the animation on the
// frame shown; when not even the first one came, the error box says so, once. No timer runs for a
// still picture, after the last round, or while the window is minimized or the view hidden.
class PictureAnimation : public QObject {
    Q_OBJECT
public:
    // showFrame puts a frame in the view's place of the picture.
    PictureAnimation(QWidget *view, std::function<void(QImage frame)> showFrame);
    ~PictureAnimation() override;

    // Plays the picture at path, which the view shows now, when it is animated.
    void play(const QString &path);
    void stop();

    // A frame is waiting for its time, or is being read: not after the last round, nor while
    // the window is minimized or the view hidden.
    bool isRunning() const { return m_reader && !m_waiting; }
    // The frame shown; -1 when nothing plays.
    int frame() const { return m_frame; }

    // How long a frame may come after its time, as long as a step waits for its picture.
    static constexpr int kLateMs = 1000;
    // The frame list comes from a helper too, which may have to be started first.
    static constexpr int kOpeningMs = 5000;
    // Reading threads that have not ended yet, also those of animations gone: one waiting for a
    // decoder that does not answer is left to end on its own.
    static int readersRunning();

signals:
    void frameShown(int index, int delayMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Reader;
    struct Frame {
        int index = -1;
        QImage image;
        int delay = 0;
    };
    void opened(int frameCount, int repeats);
    void arrived(Frame frame);
    void due();
    void show(Frame frame);
    void giveUp();
    void endReading();
    bool paused() const;
    void wait(int ms);
    void watchWindow();

    QWidget *m_view;
    std::function<void(QImage frame)> m_showFrame;
    std::shared_ptr<Reader> m_reader;
    QTimer m_timer{this}; // the shown frame's time
    QTimer m_late{this};  // the next frame is due and has not come
    QElapsedTimer m_since; // since the shown frame's time began
    QPointer<QWidget> m_window;
    Frame m_ready; // read ahead, waiting for its time
    int m_frameCount = 0;
    int m_frame = -1;
    int m_delay = 0; // how long the frame shown stays, in milliseconds
    int m_repeatsLeft = 0;
    bool m_waiting = false; // a frame's time is due but the window is minimized or hidden
};
