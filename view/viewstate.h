#pragma once
#include <QSize>
#include <QString>

// What the view shows of the picture's size and zoom, without widgets: the window reads it
// from its fields and controls, hands it to a rule below and applies what comes back.
struct ViewState {
    int w = 0, h = 0;       // reference size: the natural size of the picture last loaded
    int procent = 100;      // zoom percent; 0 while the picture is stretched to fill the view
    bool keepSize = false;  // natural size, centred
    bool udfyld = false;    // stretched over the client area
    int slider = 4;         // zoom slider position, 1..20 (times 25 percent)
    QString zoomText = QStringLiteral("Zoom: 100%");
    QString sizeText = QStringLiteral("Bredde: Højde:"); // the picture control's size
    // The picture control, in the view's client coordinates. Kept as plain numbers: moves may
    // take it far out, where a rectangle's far edge would overflow.
    int left = 3, top = 3, width = 160, height = 60;

    friend bool operator==(const ViewState &, const ViewState &) = default;
};

// For test failures.
QString describe(const ViewState &state);

namespace ViewRules {

// The slider set to a position, by the user or the program: it clamps to its range and, only
// when the position changes, its change rule runs (the percent follows it unless the picture
// is stretched).
ViewState sliderSet(ViewState s, int position);

// Sized and placed by the current mode for a view of the given outer and client size.
ViewState laidOut(ViewState s, QSize outer, QSize client);

// Sized by the current percent from the reference size, keeping its place (Realiser).
ViewState zoomed(ViewState s);

// The "+" and "-" keys: 25 percent more or less, wrapping between 25 and 500, then zoomed.
ViewState zoomedIn(ViewState s);
ViewState zoomedOut(ViewState s);

// Centred on the view's outer size at its current size; places below 0 become 0.
ViewState centred(ViewState s, QSize outer);

// Moved by step pixels in the direction (dx, dy), each -1, 0 or 1; places wrap as 32-bit
// coordinates do instead of overflowing.
ViewState moved(ViewState s, int dx, int dy, int step);

} // namespace ViewRules
