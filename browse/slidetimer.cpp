/*
 * Runs onTimer from a coarse QTimer, which restart() stops and, if enabled with a positive
 * interval, starts afresh.
 */
#include "browse/slidetimer.h"
#include "platform/guard.h"

#include <climits>

SlideTimer::SlideTimer()
{
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_enabled && onTimer)
            guarded(onTimer);
    });
}

void SlideTimer::setInterval(qint64 milliseconds)
{
    // Restarts even for an unchanged value, so the next tick is a full interval away.
    m_interval = milliseconds;
    restart();
}

void SlideTimer::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    restart();
}

void SlideTimer::restart()
{
    m_timer.stop();
    if (m_enabled && m_interval > 0)
        m_timer.start(int(qMin<qint64>(m_interval, INT_MAX)));
}
