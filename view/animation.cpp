#include "view/animation.h"
#include "view/animatedpicture.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "picture/picturekinds.h"

#include <QEvent>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> g_readersRunning{0};
} // namespace

// What the GUI thread and the animation's reading thread share. The thread reads the frames asked
// for, one at a time, and hands each to the animation for as long as it plays this picture.
struct PictureAnimation::Reader {
    QString path;
    std::mutex mutex;
    std::condition_variable wake;
    int wanted = 1; // frames asked for and not read yet; the first is asked for with the picture
    PictureAnimation *owner = nullptr; // null once the animation has let go of this picture

    // Runs body on the GUI thread, unless the animation has let go meanwhile. Posted under the
    // lock, so that the animation cannot be gone while it is posted to.
    template <class Body>
    void post(const std::shared_ptr<Reader> &self, Body body)
    {
        const std::lock_guard lock(mutex);
        if (!owner)
            return;
        PictureAnimation *to = owner;
        QMetaObject::invokeMethod(
            to,
            [to, self, body = std::move(body)]() mutable {
                if (to->m_reader == self)
                    guarded([&] { body(to); });
            },
            Qt::QueuedConnection);
    }

    // False once the animation has let go.
    bool waitForRequest()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return wanted > 0 || !owner; });
        if (!owner)
            return false;
        --wanted;
        return true;
    }

    static void read(const std::shared_ptr<Reader> &self)
    {
        {
            AnimatedPicture picture;
            const bool animated = picture.open(self->path);
            const int count = animated ? picture.frameCount() : 0, repeats = picture.repeats();
            self->post(self, [count, repeats](PictureAnimation *a) { a->opened(count, repeats); });
            while (animated && self->waitForRequest()) {
                Frame frame;
                frame.image = picture.next(&frame.index);
                frame.delay = picture.delay(frame.index);
                const bool ended = frame.image.isNull();
                self->post(self, [frame = std::move(frame)](PictureAnimation *a) mutable { a->arrived(std::move(frame)); });
                if (ended)
                    break;
            }
        } // the frame reader's helper goes with the picture
        --g_readersRunning;
    }
};

PictureAnimation::PictureAnimation(QWidget *view, std::function<void(QImage frame)> showFrame)
    : QObject(view), m_view(view), m_showFrame(std::move(showFrame))
{
    m_timer.setSingleShot(true);
    // Frame delays are often 20 to 100 ms; a coarse timer may be 5 % late and drift.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { due(); }); });
    m_late.setSingleShot(true);
    connect(&m_late, &QTimer::timeout, this, [this] { guarded([this] { giveUp(); }); });
    m_view->installEventFilter(this);
}

PictureAnimation::~PictureAnimation()
{
    endReading();
}

int PictureAnimation::readersRunning()
{
    return g_readersRunning.load();
}

void PictureAnimation::play(const QString &path)
{
    stop();
    // No thread is started for a picture of a kind that does not animate.
    const PictureKind *kind = pictureKindOfFile(path);
    if (!kind || !kind->animates)
        return;
    m_reader = std::make_shared<Reader>();
    m_reader->path = path;
    m_reader->owner = this;
    watchWindow();
    ++g_readersRunning;
    std::thread(&Reader::read, m_reader).detach();
    // A decoder that never tells the frames ends the animation too.
    m_late.start(kOpeningMs);
}

void PictureAnimation::stop()
{
    endReading();
    m_timer.stop();
    m_late.stop();
    m_ready = Frame();
    m_frameCount = 0;
    m_frame = -1;
    m_delay = 0;
    m_waiting = false;
}

void PictureAnimation::endReading()
{
    if (!m_reader)
        return;
    {
        const std::lock_guard lock(m_reader->mutex);
        m_reader->owner = nullptr;
    }
    m_reader->wake.notify_one();
    m_reader.reset();
}

void PictureAnimation::opened(int frameCount, int repeats)
{
    // A still picture, or a file whose frames cannot be told, stays as shown.
    if (frameCount < 2) {
        stop();
        return;
    }
    m_frameCount = frameCount;
    m_repeatsLeft = repeats;
    // The first frame is due at once: from here on, its decoder's time counts.
    m_late.start(kLateMs);
}

void PictureAnimation::arrived(Frame frame)
{
    if (frame.image.isNull()) {
        // The file's data ends early, or its decoder failed: what was shown last stays.
        if (m_frame < 0)
            giveUp();
        endReading();
        m_timer.stop();
        m_late.stop();
        return;
    }
    // Read ahead, it waits for its time; the first one and one that is late are shown at once.
    if (m_frame >= 0 && !m_late.isActive())
        m_ready = std::move(frame);
    else
        show(std::move(frame));
}

void PictureAnimation::due()
{
    // The frame's time begins when it is due, not when it has come.
    m_since.start();
    if (m_ready.index >= 0)
        show(std::exchange(m_ready, Frame()));
    else
        m_late.start(kLateMs);
}

void PictureAnimation::show(Frame frame)
{
    m_late.stop();
    if (m_frame < 0)
        m_since.start();
    m_showFrame(std::move(frame.image));
    m_frame = frame.index;
    m_delay = frame.delay;
    emit frameShown(m_frame, m_delay);
    if (m_frame == m_frameCount - 1) {
        // A round is over: the last frame stays when the file asks for no more.
        if (m_repeatsLeft == 0) {
            endReading();
            m_timer.stop();
            m_waiting = false;
            return;
        }
        if (m_repeatsLeft > 0)
            --m_repeatsLeft;
    }
    if (!m_reader)
        return;
    {
        const std::lock_guard lock(m_reader->mutex);
        ++m_reader->wanted;
    }
    m_reader->wake.notify_one();
    wait(int(qMax<qint64>(0, m_delay - m_since.elapsed())));
}

void PictureAnimation::giveUp()
{
    const bool none = m_frame < 0;
    endReading();
    m_timer.stop();
    m_late.stop();
    m_ready = Frame();
    if (none)
        throw PictureError::decoderFailed(Decoder::gif);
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
                if (!m_reader)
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
