#include "platform/boxreduction.h"

#include <algorithm>

namespace {

// Adds the channels of n pixels to sum (blue, green, red, alpha). Two channels share a word, 16
// bits each, which holds the sum of 256 pixels at most: longer runs are added in parts.
inline void addRun(const QRgb *pixels, int n, quint32 *sum)
{
    while (n > 0) {
        const int run = std::min(n, 256);
        quint32 blueRed = 0, greenAlpha = 0;
        for (int i = 0; i < run; ++i) {
            blueRed += pixels[i] & 0x00ff00ffu;
            greenAlpha += (pixels[i] >> 8) & 0x00ff00ffu;
        }
        sum[0] += blueRed & 0xffffu;
        sum[1] += greenAlpha & 0xffffu;
        sum[2] += blueRed >> 16;
        sum[3] += greenAlpha >> 16;
        pixels += run;
        n -= run;
    }
}

} // namespace

int BoxReduction::factorFor(QSize natural, QSize shown)
{
    if (natural.isEmpty() || shown.isEmpty())
        return 1;
    return std::clamp(std::min(natural.width() / shown.width(), natural.height() / shown.height()), 1, maxFactor);
}

QSize BoxReduction::reducedSize(QSize natural, int factor)
{
    if (natural.isEmpty() || factor < 1)
        return {};
    return QSize((natural.width() - 1) / factor + 1, (natural.height() - 1) / factor + 1);
}

BoxReduction::BoxReduction(QSize natural, int factor, bool alpha, QImage into)
    : m_natural(natural), m_factor(std::clamp(factor, 1, maxFactor)), m_alpha(alpha)
{
    const QSize size = reducedSize(natural, m_factor);
    if (size.isEmpty())
        return;
    // Held alone, so that writing to it never makes a copy.
    if (into.size() == size && into.format() == formatFor(alpha))
        m_reduced = std::move(into);
    else
        m_reduced = QImage(size, formatFor(alpha));
    if (!m_reduced.isNull())
        m_sums.assign(std::size_t(size.width()) * 4, 0);
}

void BoxReduction::addRow(const QRgb *row)
{
    if (!isValid() || isComplete())
        return;
    quint32 *sum = m_sums.data();
    for (int x = 0; x < m_natural.width(); x += m_factor, sum += 4)
        addRun(row + x, std::min(m_factor, m_natural.width() - x), sum);
    ++m_rowsDone;
    if (++m_rowsGathered == m_factor || isComplete())
        finishRow();
}

void BoxReduction::finishRow()
{
    auto *out = reinterpret_cast<QRgb *>(m_reduced.scanLine((m_rowsDone - 1) / m_factor));
    quint32 *sum = m_sums.data();
    for (int x = 0; x < m_reduced.width(); ++x, sum += 4) {
        const quint32 columns = quint32(std::min(m_factor, m_natural.width() - x * m_factor));
        const quint32 count = columns * quint32(m_rowsGathered);
        // Rounded to nearest; a premultiplied colour stays within its alpha, as its sum does.
        const quint32 half = count / 2;
        const quint32 alpha = m_alpha ? (sum[3] + half) / count : 255u;
        out[x] = alpha << 24 | (sum[2] + half) / count << 16 | (sum[1] + half) / count << 8 | (sum[0] + half) / count;
        std::fill(sum, sum + 4, 0u);
    }
    m_rowsGathered = 0;
}
