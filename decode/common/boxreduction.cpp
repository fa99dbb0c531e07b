#include "decode/common/boxreduction.h"

#include <algorithm>
#include <sys/mman.h>

namespace {

// A picture of a megabyte or more gets pages of its own, which go back to the system the moment
// it is let go. From malloc, a freed picture of a few megabytes stays with the allocator (after
// the first one it stops giving such sizes pages of their own), and a view stepping through big
// pictures would hold the last one's memory beside the next one's.
QImage withPagesOfItsOwn(QSize size, QImage::Format format)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    if (bytes < (1 << 20))
        return QImage(size, format);
    void *pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pixels == MAP_FAILED)
        return {};
    struct Pages {
        void *address;
        size_t length;
    };
    return QImage(static_cast<uchar *>(pixels), size.width(), size.height(), bytesPerLine, format,
                  [](void *info) {
                      auto *pages = static_cast<Pages *>(info);
                      munmap(pages->address, pages->length);
                      delete pages;
                  },
                  new Pages{pixels, bytes});
}

// Up to this factor a block's pixels add up in four 16-bit lanes of one word (blue, red, green,
// alpha): a lane holds the sum of 257 pixels.
constexpr int largestPackedFactor = 16;

inline quint64 spread(QRgb pixel)
{
    return (pixel & 0x00ff00ffu) | quint64(pixel & 0xff00ff00u) << 24;
}

// Adds the channels of n pixels to sum (blue, green, red, alpha), for larger blocks. Two channels
// share a word, 16 bits each, which holds the sum of 256 pixels at most: longer runs are added
// in parts.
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

// The mean of count values that add up to sum, rounded to nearest. A multiplication by the
// reciprocal is exact here: the mean is at most 255.5 and, unless whole, at least 1 / count
// (no less than 2^-24) below the next whole number, far more than the error of the product,
// which the small addition lifts over a whole number it falls just short of.
inline quint32 mean(quint64 sum, quint32 count, double reciprocal)
{
    return quint32(double(sum + count / 2) * reciprocal + 1e-9);
}

// The same for the packed sums of small blocks (count at most 256, a sum below 2^16), by a whole
// multiplier: with m = ceil(2^32 / count), whose excess over 2^32 / count is below 1, the product
// of a numerator below 2^17 errs by less than 2^25 / 2^32 of a unit, too little to cross a whole
// number. Four of these cost less than one division in doubles.
inline quint32 smallMean(quint32 sum, quint32 count, quint64 multiplier)
{
    return quint32((quint64(sum + count / 2) * multiplier) >> 32);
}

inline quint64 multiplierFor(quint32 count)
{
    return ((quint64(1) << 32) + count - 1) / count;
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
        m_reduced = withPagesOfItsOwn(size, formatFor(alpha));
    if (m_reduced.isNull())
        return;
    if (m_factor <= largestPackedFactor)
        m_packed.assign(std::size_t(size.width()), 0);
    else
        m_sums.assign(std::size_t(size.width()) * 4, 0);
}

void BoxReduction::addRow(const QRgb *row)
{
    if (!isValid() || isComplete())
        return;
    const int width = m_natural.width();
    if (m_factor <= largestPackedFactor) {
        quint64 *sum = m_packed.data();
        for (int x = 0; x < width; x += m_factor, ++sum) {
            const int end = std::min(x + m_factor, width);
            quint64 block = 0;
            for (int i = x; i < end; ++i)
                block += spread(row[i]);
            *sum += block;
        }
    } else {
        quint32 *sum = m_sums.data();
        for (int x = 0; x < width; x += m_factor, sum += 4)
            addRun(row + x, std::min(m_factor, width - x), sum);
    }
    ++m_rowsDone;
    if (++m_rowsGathered == m_factor || isComplete())
        finishRow();
}

void BoxReduction::finishRow()
{
    auto *out = reinterpret_cast<QRgb *>(m_reduced.scanLine((m_rowsDone - 1) / m_factor));
    const int width = m_reduced.width();
    // Every block but the last of a row is as wide as the factor.
    const quint32 fullCount = quint32(m_factor) * quint32(m_rowsGathered);
    const auto countAt = [&](int x) {
        return x < width - 1 ? fullCount : quint32(m_natural.width() - x * m_factor) * quint32(m_rowsGathered);
    };
    if (m_factor <= largestPackedFactor) {
        const quint64 fullMultiplier = multiplierFor(fullCount);
        for (int x = 0; x < width; ++x) {
            const quint32 count = countAt(x);
            const quint64 multiplier = count == fullCount ? fullMultiplier : multiplierFor(count);
            const quint64 sum = m_packed[std::size_t(x)];
            m_packed[std::size_t(x)] = 0;
            // A premultiplied colour stays within its alpha, as its sum does.
            const quint32 a = m_alpha ? smallMean(quint32(sum >> 48), count, multiplier) : 255u;
            out[x] = a << 24 | smallMean(quint32(sum >> 16 & 0xffffu), count, multiplier) << 16
                     | smallMean(quint32(sum >> 32 & 0xffffu), count, multiplier) << 8
                     | smallMean(quint32(sum & 0xffffu), count, multiplier);
        }
    } else {
        const double fullReciprocal = 1.0 / fullCount;
        for (int x = 0; x < width; ++x) {
            const quint32 count = countAt(x);
            const double reciprocal = count == fullCount ? fullReciprocal : 1.0 / count;
            quint32 *sum = &m_sums[std::size_t(x) * 4];
            const quint32 a = m_alpha ? mean(sum[3], count, reciprocal) : 255u;
            out[x] = a << 24 | mean(sum[2], count, reciprocal) << 16 | mean(sum[1], count, reciprocal) << 8
                     | mean(sum[0], count, reciprocal);
            std::fill(sum, sum + 4, 0u);
        }
    }
    m_rowsGathered = 0;
}
