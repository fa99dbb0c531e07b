#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

// The slideshow timer. It counts as enabled whatever its interval; an interval of 0 or less
// never ticks (a zero QTimer would fire continuously), and one beyond QTimer's range is clamped.
class SlideTimer : public QObject {
    Q_OBJECT
public:
    SlideTimer();
    bool enabled() const { return m_enabled; }
    qint64 interval() const { return m_interval; }
    void setInterval(qint64 milliseconds);
    void setEnabled(bool enabled);
    std::function<void()> onTimer;

private:
    void restart();
    QTimer m_timer{this};
    bool m_enabled = false;
    qint64 m_interval = 5000;
};
