#include "view/animation.h"
#include "view/animatedpicture.h"
#include "platform/guard.h"
#include "view/picturewidget.h"

#include <QEvent>

PictureAnimation::PictureAnimation(PictureWidget *view) : QObject(view), m_view(view)
{
    m_timer.setSingleShot(true);
    // Frame delays are often 20 to 100 ms; a coarse timer may be 5 % late and drift.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { showNext(); }); });
    m_view->installEventFilter(this);
}

PictureAnimation::~PictureAnimation() = default;

void PictureAnimation::play(const QString &path)
{
    stop();
    auto picture = std::make_unique<AnimatedPicture>();
    if (!picture->open(path))
        return;
    m_picture = std::move(picture);
    m_repeatsLeft = m_picture->repeats();
    watchWindow();
    showNext();
}

void PictureAnimation::stop()
{
    m_timer.stop();
    m_picture.reset();
    m_frame = -1;
    m_delay = 0;
    m_waiting = false;
}

void PictureAnimation::showNext()
{
    if (!m_picture)
        return;
    m_since.start();
    if (m_frame == m_picture->frameCount() - 1) {
        // A round is over: the last frame stays when the file asks for no more.
        if (m_repeatsLeft == 0) {
            m_timer.stop();
            m_waiting = false;
            return;
        }
        if (m_repeatsLeft > 0)
            --m_repeatsLeft;
    }
    int index = -1;
    QImage frame = m_picture->next(&index);
    if (frame.isNull()) {
        // The file's data ends early: what was shown last stays.
        m_timer.stop();
        m_waiting = false;
        return;
    }
    // The first frame is due when it is shown, however long its decoder took to start.
    if (m_frame < 0)
        m_since.start();
    m_view->showFrame(std::move(frame));
    m_frame = index;
    m_delay = m_picture->delay(index);
    emit frameShown(m_frame, m_delay);
    // The frame's time began when it was due, not after it was decoded.
    wait(int(qMax<qint64>(0, m_delay - m_since.elapsed())));
}

bool PictureAnimation::paused() const
{
    const QWidget *window = m_view->window();
    return !m_view->isVisible() || (window && window->isMinimized());
}

void PictureAnimation::wait(int ms)
{
    if (paused()) {
        m_timer.stop();
        m_waiting = true;
    } else {
        m_waiting = false;
        m_timer.start(ms);
    }
}

void PictureAnimation::watchWindow()
{
    QWidget *window = m_view->window();
    if (window == m_window || window == m_view)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_window->installEventFilter(this);
}

bool PictureAnimation::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // Looked at once the change has settled: some flags change only after the event.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_picture)
                    return;
                if (paused() && m_timer.isActive()) {
                    m_timer.stop();
                    m_waiting = true;
                } else if (!paused() && m_waiting) {
                    wait(m_delay);
                }
            },
            Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}
