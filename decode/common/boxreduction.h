#pragma once
#include <QImage>
#include <QSize>

#include <vector>

// A picture made smaller by a whole factor k while it is read, row after row: each k x k block
// becomes the average of its pixels (a box filter, which loses nothing a smooth scale would
// keep). Only the reduced picture and one row of sums are held, never the picture itself, so a
// decoder that hands over rows one by one reads a big picture in the memory of a small one.
// Shared by the PNG and TIFF decoders that reduce for the view.
class BoxReduction {
public:
    // Up to this factor the sums of a block fit in 32 bits.
    static constexpr int maxFactor = 4096;

    // The largest factor, 1 to maxFactor, that keeps a picture of size natural no smaller than
    // shown either way.
    static int factorFor(QSize natural, QSize shown);
    // The size natural is reduced to: the blocks at the right and bottom edges take what is left,
    // so no pixel of the picture is dropped.
    static QSize reducedSize(QSize natural, int factor);

    // For rows natural.width() pixels wide, natural.height() of them; alpha says whether they
    // carry any (without, they count as opaque and the result is RGB32). The reduced picture is
    // made in into where it has its size and format (memory a caller wants it in), else anew.
    BoxReduction(QSize natural, int factor, bool alpha, QImage into = {});
    static QImage::Format formatFor(bool alpha)
    {
        return alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    }
    // False when the reduced picture could not be allocated.
    bool isValid() const { return !m_reduced.isNull(); }

    // The next row: premultiplied ARGB words (as QImage::Format_ARGB32_Premultiplied has them).
    // Rows past the last are ignored.
    void addRow(const QRgb *row);
    bool isComplete() const { return m_rowsDone == m_natural.height(); }
    QSize natural() const { return m_natural; }
    // The reduced picture, RGB32 or premultiplied ARGB32; null until every row has come.
    QImage result() const { return isComplete() ? m_reduced : QImage(); }

private:
    void finishRow();

    QSize m_natural;
    int m_factor;
    bool m_alpha;
    QImage m_reduced;
    // Per reduced pixel of the row being gathered, the sums of its channels: for small factors
    // packed in one word (decode/common/boxreduction.cpp), else blue, green, red and alpha apart.
    std::vector<quint64> m_packed;
    std::vector<quint32> m_sums;
    int m_rowsDone = 0;
    int m_rowsGathered = 0;
};
