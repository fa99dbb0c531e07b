/*
 * Works out the size a picture is shown at from a mode and a size. The factories set the pair,
 * onDevice scales it to device pixels, and of applies it to a picture's natural size, going
 * through proportionalFit when fitted.
 */
#include "picture/shownsize.h"

#include <QtMath>

#include <QDebug>

#include <climits>
#include <cmath>


ShownSize ShownSize::fittedInto(QSize view)
{
    return ShownSize(Mode::Fitted, view);
}

ShownSize ShownSize::exactly(QSize size)
{
    return ShownSize(Mode::Exact, size);
}

ShownSize ShownSize::onDevice(qreal ratio) const
{
    if (m_mode == Mode::Natural || ratio <= 1)
        return *this;
    // Rounds up so that the decode never falls short of the device pixels: 101 x 50 at 1.5 becomes
    // 152 x 75.
    return ShownSize(m_mode, QSize(qCeil(m_size.width() * ratio), qCeil(m_size.height() * ratio)));
}

ShownSize ShownSize::fromParts(Mode mode, QSize size)
{
    // Drops the size for Natural, since equality compares the size too and the result must equal a
    // default ShownSize.
    return mode == Mode::Natural ? ShownSize() : ShownSize(mode, size);
}

QSize ShownSize::of(QSize natural) const
{
    switch (m_mode) {
    case Mode::Natural:
        return natural;
    case Mode::Exact:
        return m_size;
    case Mode::Fitted:
        break;
    }
    const QSize fit = proportionalFit(m_size.width(), m_size.height(), natural.width(), natural.height());
    // A very flat picture or a tiny view can round a side to 0; at least one pixel is kept.
    return QSize(qMax(1, fit.width()), qMax(1, fit.height()));
}

QSize ShownSize::proportionalFit(int outerW, int outerH, int w, int h)
{
    if (w <= 0 || h <= 0)
        return QSize(0, 0);
    // Cross-multiplying in 64 bits finds the limiting side without division or overflow. For 1600
    // x 1200 in 808 x 608, 972800 > 969600, so width limits: 800 / 1600 = 0.5, giving 800 x 600.
    const double s = qint64(outerH) * w > qint64(outerW) * h ? double(outerW - 8) / w : double(outerH - 8) / h;
    const double narrowed = static_cast<float>(s);
    // The default rounding mode is to nearest with ties to even.
    auto rounded = [](double x) { return int(qBound(0.0, std::nearbyint(x), double(INT_MAX))); };
    return QSize(rounded(w * narrowed), rounded(h * narrowed));
}

QByteArray ShownSize::text() const
{
    const QByteArray size = QByteArray::number(m_size.width()) + " x " + QByteArray::number(m_size.height());
    switch (m_mode) {
    case Mode::Natural:
        return "ShownSize(natural)";
    case Mode::Fitted:
        return "ShownSize(fitted into " + size + ")";
    case Mode::Exact:
        break;
    }
    return "ShownSize(exactly " + size + ")";
}

QDebug operator<<(QDebug debug, const ShownSize &shown)
{
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << shown.text().constData();
    return debug;
}

char *toString(const ShownSize &shown)
{
    // The caller owns the copy and frees it with delete[].
    return qstrdup(shown.text().constData());
}
