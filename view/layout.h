#pragma once
#include <QtGlobal>

// Widget-free arithmetic of sizing and placing the picture in the view.
namespace Layout {

struct Placement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int procent = 100; // the percent to store before the slider is set
};

// Nearest integer, an exact half to the even neighbour.
qint64 roundHalfEven(double x);

// Natural size centred on the outer size; negative places become 0.
Placement keepSize(int outerW, int outerH, int w, int h);

// Scaled with its proportions to fit the outer size less an 8-pixel margin in the limiting
// dimension; the scale is narrowed to single precision before use.
Placement proportional(int outerW, int outerH, int w, int h);

// Place of a picture of the given size centred on the outer size, negative places raised to 0.
int centred(int outer, int size);

// The "+" and "-" keys: 25 steps with wrap-around between 25 and 500.
int zoomIn(int procent);
int zoomOut(int procent);

// The picture's size at a zoom percent (integer arithmetic, truncating).
int zoomed(int natural, int procent);

} // namespace Layout
