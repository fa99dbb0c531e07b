#pragma once
#include <QColor>
#include <QProxyStyle>

// Fusion with outlines of a chosen colour. Fusion draws the outlines of check boxes, slider
// grooves and tick marks, combo boxes and scroll bars a shade darker than the window colour,
// which disappears on a dark window; this style hands Fusion a window colour from which that
// shade comes out as the chosen outline. Without an outline colour it is plain Fusion.
class OutlineStyle : public QProxyStyle {
public:
    explicit OutlineStyle(const QColor &outline);

    // The window colour from which Fusion's darker shade comes out as the outline colour.
    static QColor windowForOutline(const QColor &outline);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;

private:
    QColor m_outline;
};
