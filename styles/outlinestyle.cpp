#include "styles/outlinestyle.h"

#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Fusion's outline is the window colour darkened by this factor (QColor::darker's percent).
constexpr int fusionOutlineFactor = 140;

// Swaps the window colour of an option for the time of one drawing call. The option is the
// caller's own temporary, passed on as const only by convention; it gets its palette back
// before the call returns.
class WindowSwap {
public:
    WindowSwap(const QStyleOption *option, const QColor &outline)
        : m_option(const_cast<QStyleOption *>(option))
    {
        if (!outline.isValid() || !m_option)
            return;
        m_saved = m_option->palette;
        m_active = true;
        const QColor window = OutlineStyle::windowForOutline(outline);
        for (int g = 0; g < QPalette::NColorGroups; ++g)
            m_option->palette.setColor(QPalette::ColorGroup(g), QPalette::Window, window);
    }
    ~WindowSwap()
    {
        if (m_active)
            m_option->palette = m_saved;
    }
    WindowSwap(const WindowSwap &) = delete;
    WindowSwap &operator=(const WindowSwap &) = delete;

private:
    QStyleOption *m_option;
    QPalette m_saved;
    bool m_active = false;
};

} // namespace

OutlineStyle::OutlineStyle(const QColor &outline)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_outline(outline)
{
}

QColor OutlineStyle::windowForOutline(const QColor &outline)
{
    const QColor hsv = outline.toHsv();
    const int value = qMin(255, hsv.value() * fusionOutlineFactor / 100);
    return QColor::fromHsv(hsv.hsvHue(), hsv.hsvSaturation(), value, hsv.alpha());
}

void OutlineStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                 QPainter *painter, const QWidget *widget) const
{
    const WindowSwap swap(option, m_outline);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void OutlineStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    const WindowSwap swap(option, m_outline);
    QProxyStyle::drawControl(element, option, painter, widget);
}

void OutlineStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                      QPainter *painter, const QWidget *widget) const
{
    const WindowSwap swap(option, m_outline);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}
