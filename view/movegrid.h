#pragma once

// The nine buttons of the move grid, in reading order: each with its number (SpeedButton1..9),
// its glyph, its place in the grid, the direction it moves the picture (the centre button
// moves nothing: it lays the picture out again) and the name a screen reader announces.
struct MoveButton {
    int number;
    const char *glyph;
    int x, y;
    int dx, dy;
    const char *accessibleName;
};

extern const MoveButton moveButtons[9];

// The button of that number, or nullptr.
const MoveButton *moveButton(int number);
