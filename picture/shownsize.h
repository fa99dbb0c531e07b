#pragma once
#include <QByteArray>
#include <QSize>

class QDebug;

// How large a picture will be shown, so that a decoder can reduce it on the way: at its natural
// size, fitted into a view as the layout fits it, or at an exact size (the stretched mode, or
// the detail a zoom wants). A value: compared, held, printed in a test's failure.
class ShownSize {
public:
    ShownSize() = default; // natural
    static ShownSize fittedInto(QSize view);
    static ShownSize exactly(QSize size);
    // The same view counted in device pixels, ratio of them to a pixel: what a picture must be
    // decoded at to be sharp on a screen of that ratio.
    ShownSize onDevice(qreal ratio) const;

    bool isNatural() const { return m_mode == Mode::Natural; }
    // The size a picture of the given natural size is shown at.
    QSize of(QSize natural) const;

    // The proportional fit of a w x h picture into an outer size, less an 8-pixel margin in the
    // limiting dimension; the scale is narrowed to single precision before use, the sizes round
    // half to even. The view's layout places the picture by it (view/layout.h).
    static QSize proportionalFit(int outerW, int outerH, int w, int h);
    friend bool operator==(const ShownSize &, const ShownSize &) = default;

    // Its parts, so that a decoder in another process can be told it and make it again there.
    enum class Mode { Natural, Fitted, Exact };
    Mode mode() const { return m_mode; }
    QSize size() const { return m_size; }
    static ShownSize fromParts(Mode mode, QSize size);

    friend QDebug operator<<(QDebug debug, const ShownSize &shown);
    // For the test library's failure messages.
    friend char *toString(const ShownSize &shown);

private:
    ShownSize(Mode mode, QSize size) : m_mode(mode), m_size(size) {}
    QByteArray text() const;
    Mode m_mode = Mode::Natural;
    QSize m_size;
};
